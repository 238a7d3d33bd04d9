#pragma once
// The demo commands that mirror the live device table, catalog, chart and clearing on the demo
// tables, through the live queries with the demo table names. The demo side has no hidden list
// and no motion events.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/device_filter.h"
#include "db/device_table.h"
#include "db/state.h"

namespace collector::demo_db {

inline constexpr db::SampleTables kDemoTables{"demo_device_samples", "demo_device_profiles", ""};

// A fixed signal strength for a demo device, -85 ... -45, from its id alone (a hash of the id's
// UTF-8 bytes), so that the demo table shows the same value on every call and after a restart.
std::int64_t demo_rssi(std::string_view device_id);

// A row of the demo device table: the live row and the signal strength.
struct DemoDeviceRow {
  db::DeviceTableRow row;
  std::int64_t rssi = 0;
};

// The live row's keys in their order, then "rssi".
void to_json(Json& out, const DemoDeviceRow& row);

// `demo_get_device_table_rows`: the latest sample (highest sample_id) of every demo device, in
// ascending byte order of the id, each with its signal strength.
Result<std::vector<DemoDeviceRow>> demo_device_table_rows(db::DemoDbState& state);

// `demo_list_sample_devices`: every demo device that has samples, by name and then id.
Result<std::vector<db::SampleDevice>> demo_list_devices(db::DemoDbState& state);

// `demo_get_chart_series`: the live chart's answer on the demo tables, except that the stored
// increment is passed unchanged (not raised to 0) and the day index is at most 2.
Result<Json> demo_chart_series(db::DemoDbState& state, const db::DeviceIds& device_ids);

// `demo_clear_all_devices`: deletes every demo sample (profiles stay) and answers how many.
Result<std::uint32_t> demo_clear_samples(db::DemoDbState& state);

}  // namespace collector::demo_db
