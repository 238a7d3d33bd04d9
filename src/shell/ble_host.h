#pragma once
// The BLE link's host (ble/host.h) over the application: events go to the application's event
// sink, log lines to the file log, stored names to and from the live database's device profiles,
// and the time texts follow the clock it is given (the link's).

#include <memory>
#include <string_view>

#include "app_log/app_log.h"
#include "ble/host.h"
#include "db/state.h"
#include "shell/app.h"

namespace collector::shell {

// The host keeps these parts, not the application, so that a scan's tasks and the link's profile
// writer never hold the application that owns them.
class AppLinkHost final : public ble::LinkHost {
 public:
  // Takes the sink, the log and the live database from `app` now; a part the application has not
  // set up stays absent (no events, no log lines, no names). `clock` (the link's) must outlive
  // the host.
  AppLinkHost(const App& app, const Clock& clock);

  void emit(std::string_view event, const Json& payload) const override;
  void log_info(std::string_view message) const override;
  const Clock& clock() const override { return clock_; }
  Status load_stored_names(const ble::StoredNameAccess& access) const override;
  ble::StoredNameLookup try_stored_name(std::string_view device_id) const override;
  Status store_name(std::string_view device_id, std::string_view name) const override;

 private:
  std::shared_ptr<ports::EventSink> events_;
  std::shared_ptr<app_log::LogState> log_;
  std::shared_ptr<db::DbState> db_;
  const Clock& clock_;
};

}  // namespace collector::shell
