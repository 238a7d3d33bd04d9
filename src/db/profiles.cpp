/*
 * Reads and writes the device names kept in the profile table, each function taking the
 * connection's lock for itself except load_profile_names, which relies on its caller's. Writers
 * and the scan start pass errors on, while the lookup hides them. The scan start copies the names
 * out first and updates the registry once the lock is released.
 */
#include "db/profiles.h"

#include "common/local_time.h"

namespace collector::db {

namespace {

// Folds a failed prepare, bind, step or read into the same nullopt as a missing row; a stored
// empty name still comes back as an empty string.
std::optional<std::string> read_profile_name(sql::Database& db, std::string_view device_id) {
  auto stmt = db.prepare("SELECT name FROM pelmora_device_profiles WHERE device_id = ?1");
  if (!stmt || !stmt->bind(1, device_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto name = stmt->column_text(0);
  if (!name) return std::nullopt;
  return std::move(*name);
}

}  // namespace

ProfileNameLookup try_lookup_profile_name(DbState& state, std::string_view device_id) {
  auto conn = state.conn.try_lock();
  // No lock means either held or poisoned. Only the first is worth another try, so a poisoned lock
  // answers busy = false.
  if (!conn) return ProfileNameLookup{!state.conn.poisoned(), std::nullopt};
  return ProfileNameLookup{false, read_profile_name(**conn, device_id)};
}

Result<ProfileNames> load_profile_names(sql::Database& db, std::string_view table) {
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT device_id, name FROM " + std::string(table)));
  ProfileNames names;
  while (COLLECTOR_TRY(stmt.step())) {
    auto id = COLLECTOR_TRY(stmt.column_text(0));
    names.insert_or_assign(std::move(id), COLLECTOR_TRY(stmt.column_text(1)));
  }
  return names;
}

Status load_profile_names_for_scan(DbState& state, const RegistryNameAccess& access) {
  ProfileNames names;
  {
    auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
    names = COLLECTOR_TRY(load_profile_names(*conn));
  }
  for (const auto& [id, stored] : names) {
    access(id, [&](std::optional<std::string>& name) {
      // Tests for a missing name, not an empty one: an entry named "" keeps it.
      if (!name) name = stored;
    });
  }
  return {};
}

Status upsert_device_profile(DbState& state, std::string_view device_id, std::string_view name, const Clock& clock) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  // Read under the lock, so competing writers take their stamps in the order in which they store.
  const std::string now = local_now_string(clock);
  auto stmt = COLLECTOR_TRY(conn->prepare(
      "INSERT INTO pelmora_device_profiles (device_id, name, updated_at)\n"
      "VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(device_id) DO UPDATE SET\n"
      "name = excluded.name,\n"
      "updated_at = excluded.updated_at"));
  COLLECTOR_TRY_STATUS(stmt.bind_all(device_id, name, now));
  return stmt.run();
}

}  // namespace collector::db
