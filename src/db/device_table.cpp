/*
 * Lists devices with their latest samples and keeps the list of hidden ones. Both readers build
 * their SQL on the same recursive walk over device ids, join the profiles for a display name and
 * copy the result columns into structs, which to_json turns into objects. The commands further
 * down lock the live connection, and the two that use these readers pass in the live table names.
 * Hiding and unhiding write just the hidden table, so the samples stay stored and a device can
 * return to the list.
 */
#include "db/device_table.h"

#include <cmath>

#include "common/local_time.h"
#include "common/text.h"
#include "db/texts.h"

namespace collector::db {
namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

// The distinct device ids of the samples table, one index seek each instead of a scan of every
// sample (a skip-scan over the index that leads with device_id): after a year of collecting the
// scan took seconds, this takes about a millisecond. The last row of `ids` is NULL.
std::string distinct_device_ids_cte(std::string_view samples) {
  // The seed is the smallest id and each round seeks the next larger one: with AA, AA, BB stored
  // the rows are AA, BB, NULL. The NULL row ends the recursion. An empty table gives NULL as its
  // seed, so a query on ids must filter NULL out.
  return concat({"WITH RECURSIVE ids(id) AS (SELECT MIN(device_id) FROM ", samples,
                 " UNION ALL SELECT (SELECT MIN(device_id) FROM ", samples,
                 " WHERE device_id > ids.id) FROM ids WHERE ids.id IS NOT NULL)\n"});
}

// Each device's latest sample is found by its own seek on the (device_id, sample_id) index; the
// rows are those of "sample_id IN (SELECT MAX(sample_id) ... GROUP BY device_id)".
std::string device_table_sql(const SampleTables& t) {
  std::string sql = concat({distinct_device_ids_cte(t.samples),
                            "SELECT s.device_id, COALESCE(p.name, s.device_id), s.incremental, s.today_count, "
                            "s.recorded_at, s.synced, s.speed\nFROM ids\nJOIN ",
                            t.samples, " s ON s.sample_id = (SELECT MAX(sample_id) FROM ", t.samples,
                            " WHERE device_id = ids.id)\nLEFT JOIN ", t.profiles,
                            " p ON p.device_id = s.device_id\nWHERE ids.id IS NOT NULL"});
  // This extends the WHERE clause, so it has to be added before ORDER BY. An empty name leaves the
  // condition out, as there is no table to select from.
  if (!t.hidden.empty()) sql += concat({" AND s.device_id NOT IN (SELECT device_id FROM ", t.hidden, ")"});
  sql += "\nORDER BY s.device_id ASC";
  return sql;
}

std::string sample_devices_sql(const SampleTables& t) {
  // ORDER BY 2 sorts on the second result column, the display name. COALESCE replaces just NULL,
  // so a profile with an empty name keeps it and sorts first.
  return concat({distinct_device_ids_cte(t.samples), "SELECT ids.id, COALESCE(p.name, ids.id)\nFROM ids\nLEFT JOIN ",
                 t.profiles, " p ON p.device_id = ids.id\nWHERE ids.id IS NOT NULL\nORDER BY 2 ASC, ids.id ASC"});
}

Result<std::string> trimmed_device_id(std::string_view device_id) {
  const std::string_view id = trim(device_id);
  if (id.empty()) return fail(std::string(texts::kDeviceIdEmpty));
  return std::string(id);
}

}  // namespace

void to_json(Json& out, const DeviceTableRow& row) {
  out = Json::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["incremental"] = row.incremental;
  out["todayCount"] = row.today_count;
  out["updatedAt"] = row.updated_at;
  out["synced"] = row.synced;
  out["speed"] = std::isfinite(row.speed) ? Json(row.speed) : Json(nullptr);
}

void to_json(Json& out, const SampleDevice& device) {
  out = Json::object();
  out["deviceId"] = device.device_id;
  out["name"] = device.name;
}

Result<std::vector<DeviceTableRow>> read_device_table_rows(sql::Database& db, const SampleTables& tables) {
  auto stmt = COLLECTOR_TRY(db.prepare(device_table_sql(tables)));
  std::vector<DeviceTableRow> rows;
  // Columns are read by position, so the indexes must follow the SELECT list of device_table_sql.
  // A failing step or column returns its error and drops the rows gathered so far.
  while (COLLECTOR_TRY(stmt.step())) {
    DeviceTableRow row;
    row.id = COLLECTOR_TRY(stmt.column_text(0));
    row.name = COLLECTOR_TRY(stmt.column_text(1));
    row.incremental = COLLECTOR_TRY(stmt.column_int64(2));
    row.today_count = COLLECTOR_TRY(stmt.column_int64(3));
    row.updated_at = COLLECTOR_TRY(stmt.column_text(4));
    row.synced = COLLECTOR_TRY(stmt.column_int64(5)) != 0;
    row.speed = COLLECTOR_TRY(stmt.column_double(6));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<SampleDevice>> read_sample_devices(sql::Database& db, const SampleTables& tables) {
  auto stmt = COLLECTOR_TRY(db.prepare(sample_devices_sql(tables)));
  std::vector<SampleDevice> devices;
  while (COLLECTOR_TRY(stmt.step())) {
    SampleDevice device;
    device.device_id = COLLECTOR_TRY(stmt.column_text(0));
    device.name = COLLECTOR_TRY(stmt.column_text(1));
    devices.push_back(std::move(device));
  }
  return devices;
}

Result<std::vector<DeviceTableRow>> get_device_table_rows(DbState& state) {
  // conn stays alive until the return, which gives the reader the lock it expects its caller to
  // hold.
  auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
  return read_device_table_rows(*conn, kLiveTables);
}

Result<std::vector<SampleDevice>> list_sample_devices(DbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
  return read_sample_devices(*conn, kLiveTables);
}

Result<std::vector<std::string>> list_hidden_device_ids(DbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
  // stmt is declared after conn and so is destroyed first, while the connection is still held.
  auto stmt = COLLECTOR_TRY(conn->prepare("SELECT device_id FROM pelmora_device_list_hidden ORDER BY device_id ASC"));
  std::vector<std::string> ids;
  while (COLLECTOR_TRY(stmt.step())) ids.push_back(COLLECTOR_TRY(stmt.column_text(0)));
  return ids;
}

Status hide_device_from_list(DbState& state, std::string_view device_id, const Clock& clock) {
  const std::string id = COLLECTOR_TRY(trimmed_device_id(device_id));
  auto conn = COLLECTOR_TRY(state.conn.lock());
  // OR IGNORE skips a row whose id is already there, which leaves the first hidden_at in place; OR
  // REPLACE would overwrite it.
  auto stmt = COLLECTOR_TRY(
      conn->prepare("INSERT OR IGNORE INTO pelmora_device_list_hidden (device_id, hidden_at) VALUES (?1, ?2)"));
  COLLECTOR_TRY_STATUS(stmt.bind_all(id, local_now_string(clock)));
  return stmt.run();
}

Status unhide_device_from_list(DbState& state, std::string_view device_id) {
  const std::string id = COLLECTOR_TRY(trimmed_device_id(device_id));
  auto conn = COLLECTOR_TRY(state.conn.lock());
  auto stmt = COLLECTOR_TRY(conn->prepare("DELETE FROM pelmora_device_list_hidden WHERE device_id = ?1"));
  COLLECTOR_TRY_STATUS(stmt.bind(1, id));
  // A DELETE that matches no row still completes without an error.
  return stmt.run();
}

}  // namespace collector::db
