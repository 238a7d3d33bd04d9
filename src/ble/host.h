#pragma once
// What the BLE link needs from the application above it, declared here so that the link never
// reaches up into it: events to the page, lines of the file log, the clock of its time texts, and
// the device names the application keeps. The shell implements it once, over the application,
// the live database and the file log (shell/ble_host.h).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"

namespace collector::ble {

// One stored name as the scan loop asks for it: `busy` when the store cannot answer at once, and
// the loop asks again at the device's next advertisement.
struct StoredNameLookup {
  bool busy = false;
  std::optional<std::string> name;
};

// How the scan start reaches one registry entry: `access(id, update)` finds the entry of `id`,
// inserting a default one when there is none, and calls `update` with the entry's name slot.
using StoredNameUpdate = std::function<void(std::optional<std::string>& name)>;
using StoredNameAccess = std::function<void(const std::string& device_id, const StoredNameUpdate& update)>;

// Every member may be called from any thread, also several at once. None throws; a store that
// fails reads as "no name" and drops a write, since the link has nobody to tell.
class LinkHost {
 public:
  virtual ~LinkHost() = default;

  // Pushes one event to the page. Never fails towards the caller.
  virtual void emit(std::string_view event, const Json& payload) const = 0;

  // Writes one line of level info to the file log (nothing while the log is off).
  virtual void log_info(std::string_view message) const = 0;

  // The clock of every time text the link makes.
  virtual const Clock& clock() const = 0;

  // The scan start: every stored device gets a registry entry through `access`, and an entry
  // without a name takes the stored one. The store's lock is released before the first `access`.
  virtual Status load_stored_names(const StoredNameAccess& access) const = 0;

  // The stored name of `device_id`, without ever waiting on the store (busy, too, while there is
  // no store at all).
  virtual StoredNameLookup try_stored_name(std::string_view device_id) const = 0;

  // Stores `name` for `device_id`, replacing an earlier one; waits for the write. The link calls
  // it only from its profile writer's thread (profile_writer.h).
  virtual Status store_name(std::string_view device_id, std::string_view name) const = 0;
};

}  // namespace collector::ble
