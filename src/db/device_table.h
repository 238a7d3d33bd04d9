#pragma once
// The device table, the hidden list and the device catalog of the live database. The readers take
// the table names, so the demo database's queries run the same statements on its own tables.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "db/state.h"

namespace collector::db {

// Which tables a query reads. The names are our own constants, never outside input.
struct SampleTables {
  std::string_view samples;
  std::string_view profiles;
  std::string_view hidden;  // empty: the database keeps no hidden list
};

inline constexpr SampleTables kLiveTables{"pelmora_device_samples", "pelmora_device_profiles",
                                          "pelmora_device_list_hidden"};

// The latest stored sample of one device.
struct DeviceTableRow {
  std::string id;
  std::string name;  // the stored profile name, else the id
  std::int64_t incremental = 0;
  std::int64_t today_count = 0;
  std::string updated_at;  // recorded_at as stored
  bool synced = false;
  double speed = 0;
};

// {"id","name","incremental","todayCount","updatedAt","synced","speed"} in this order; a speed that
// is not finite is written as null.
void to_json(Json& out, const DeviceTableRow& row);

// A device catalog entry.
struct SampleDevice {
  std::string device_id;
  std::string name;
};

// {"deviceId","name"}
void to_json(Json& out, const SampleDevice& device);

// The latest sample (the highest sample_id, whatever its time) of every device that has samples and
// is not on the hidden list, in ascending byte order of the id. The caller holds the lock.
Result<std::vector<DeviceTableRow>> read_device_table_rows(sql::Database& db, const SampleTables& tables);

// Every device that has samples, with its display name, ordered by name and then by id (byte
// order). The hidden list does not apply. The caller holds the lock.
Result<std::vector<SampleDevice>> read_sample_devices(sql::Database& db, const SampleTables& tables);

// The commands on the live database; each takes the lock for its one statement.
Result<std::vector<DeviceTableRow>> get_device_table_rows(DbState& state);
Result<std::vector<SampleDevice>> list_sample_devices(DbState& state);
Result<std::vector<std::string>> list_hidden_device_ids(DbState& state);

// Both trim the id (Unicode white space) and answer "device id is empty" when nothing remains,
// before taking the lock. Hiding keeps the time an id was first hidden; unhiding an id that is not
// hidden succeeds.
Status hide_device_from_list(DbState& state, std::string_view device_id, const Clock& clock = system_clock());
Status unhide_device_from_list(DbState& state, std::string_view device_id);

}  // namespace collector::db
