#pragma once
// Device profiles: the name the application keeps for each device id. The shell's host of the BLE
// link calls these for the link's tasks and its profile writer; each takes the live database's
// lock for its own statements only, so they are safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "db/state.h"

namespace collector::db {

using ProfileNames = std::unordered_map<std::string, std::string>;

// The stored name of `device_id` (matched exactly, untrimmed), for callers that must never wait on
// the database (the scan loop, whose device events would stall behind a long storage command):
// `busy` when another holder has the lock right now, or while the file cannot be used (the names
// are in the file, and a storage command tries it again), and the caller asks again later. Never
// fails: a poisoned lock or a database error reads as "no profile", because the scan loop has
// nobody to tell.
struct ProfileNameLookup {
  bool busy = false;
  std::optional<std::string> name;
};
ProfileNameLookup try_lookup_profile_name(DbState& state, std::string_view device_id);

// Every stored (device id, name) pair of `table` (the live profiles unless the demo database's is
// named); the caller holds the connection's lock. Any error ends the read; no partial map is
// returned.
Result<ProfileNames> load_profile_names(sql::Database& db, std::string_view table = "pelmora_device_profiles");

// How the scan start reaches one registry entry: `access(id, update)` finds the entry of `id`,
// inserting a default one (no name, every flag false) when there is none, and calls `update` with
// the entry's name slot while holding only that entry's lock.
using RegistryNameAccess =
    std::function<void(const std::string& device_id, const std::function<void(std::optional<std::string>& name)>& update)>;

// Seeds the device registry from the profiles at scan start: every profile gets an entry, and an
// entry without a name takes the stored one (a named entry keeps its name). The names are read
// under the database lock and written to the registry after it is released, one entry lock at a
// time: the database lock and a registry lock are never held together.
Status load_profile_names_for_scan(DbState& state, const RegistryNameAccess& access);

// Stores `name` for `device_id` (both unchanged), replacing an earlier name; stamps the local time.
Status upsert_device_profile(DbState& state, std::string_view device_id, std::string_view name,
                             const Clock& clock = system_clock());

}  // namespace collector::db
