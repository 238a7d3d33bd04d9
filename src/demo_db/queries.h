#pragma once
// The demo commands that mirror the live device table, catalog, chart and clearing on the demo
// tables. The demo side has no hidden list and no motion events.

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "db/state.h"

namespace collector::demo_db {

// A fixed signal strength for a demo device, -85 ... -45, from its id alone (a hash of the id's
// UTF-8 bytes), so that the demo table shows the same value on every call and after a restart.
std::int64_t demo_rssi(std::string_view device_id);

// Deletes every demo sample (profiles stay) and answers how many were deleted.
Result<std::uint32_t> demo_clear_samples(db::DemoDbState& state);

}  // namespace collector::demo_db
