/*
 * Forwards the link's calls to the event sink, log and database that the constructor took from the
 * application. Where a part is absent, its null pointer turns the call into a quiet no-op, so
 * callers see no failure.
 */
#include "shell/ble_host.h"

#include "app_log/texts.h"
#include "db/profiles.h"

namespace collector::shell {

AppLinkHost::AppLinkHost(const App& app, const Clock& clock)
    : events_(app.event_sink()), log_(app.state<app_log::LogState>()), db_(app.state<db::DbState>()), clock_(clock) {}

void AppLinkHost::emit(std::string_view event, const Json& payload) const {
  if (events_) events_->emit(event, payload);
}

void AppLinkHost::log_info(std::string_view message) const {
  if (log_) app_log::write_app_log_line(*log_, app_log::texts::kLevelInfo, message);
}

Status AppLinkHost::load_stored_names(const ble::StoredNameAccess& access) const {
  if (!db_) return {};
  return db::load_profile_names_for_scan(*db_, access);
}

ble::StoredNameLookup AppLinkHost::try_stored_name(std::string_view device_id) const {
  // Busy rather than nameless: without a database the answer is not yet known, and the scan loop
  // asks again.
  if (!db_) return {.busy = true, .name = std::nullopt};
  auto found = db::try_lookup_profile_name(*db_, device_id);
  return {.busy = found.busy, .name = std::move(found.name)};
}

Status AppLinkHost::store_name(std::string_view device_id, std::string_view name) const {
  if (!db_) return {};
  return db::upsert_device_profile(*db_, device_id, name, clock_);
}

}  // namespace collector::shell
