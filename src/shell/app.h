#pragma once
// The application handle that commands and background tasks receive (`app`): where events go,
// the managed states, the per-user folders, the async run time and window "main" when there is
// one. The page bridge and the headless runner each plug their own event sink into it.

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "ports/event_sink.h"
#include "ports/opener.h"
#include "ports/save_dialog.h"
#include "shell/state_registry.h"

namespace collector::shell {

// Window "main", as far as the core touches it. The window app implements it; the headless
// runner has none.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Called once by the setup hook, on the thread that runs it (the GTK thread in the window app).
  virtual void set_title(const std::string& title) = 0;
  // Destroys the window (the destroy request, not the close request a page could refuse), which
  // ends the application. Called from any thread.
  virtual void destroy() = 0;
};

// The per-user folders, each already joined with the application identifier; none when the
// folder cannot be resolved.
struct AppPaths {
  std::optional<std::filesystem::path> app_data_dir;    // collector.db, demo-collector.db, log_enabled
  std::optional<std::filesystem::path> local_data_dir;  // logs/ and installer downloads
};

// The package version the window title, the start line and the page report ("0.1.5").
std::string_view package_version();

// What the platform layer hands to the core when the application is built.
struct AppServices {
  std::shared_ptr<ports::EventSink> events;   // the page bridge, or the headless printer
  std::shared_ptr<ports::SaveDialog> dialog;  // none: every save answers as cancelled
  std::shared_ptr<ports::Opener> opener;      // none: opening fails with a clear text
  MainWindow* window = nullptr;               // window "main"; must outlive the application
  // Without a window: asks the main thread to leave its loop and end the process with `status`.
  // Called from any thread; none: the application cannot be ended from inside.
  std::function<void(int status)> quit;
};

class App {
 public:
  App(AppPaths paths, AppServices services, asio::any_io_executor executor)
      : paths_(std::move(paths)), services_(std::move(services)), executor_(std::move(executor)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Pushes one event to the page. Never fails towards the caller.
  void emit(std::string_view event, const Json& payload) const {
    if (services_.events) services_.events->emit(event, payload);
  }
  // The sink itself, for a part that sends events without holding the application; may be null.
  const std::shared_ptr<ports::EventSink>& event_sink() const { return services_.events; }

  const AppPaths& paths() const { return paths_; }
  // The executor of the async run time's pool, for tasks that commands spawn.
  const asio::any_io_executor& executor() const { return executor_; }
  // Window "main", or null when the application runs without a window.
  MainWindow* main_window() const { return services_.window; }
  // Ends an application that runs without a window (see AppServices::quit).
  void quit(int status) const {
    if (services_.quit) services_.quit(status);
  }
  // Ends the application: destroys window "main" when there is one (which ends it), else quits
  // with status 0. Called from any thread.
  void end() const {
    if (services_.window) {
      services_.window->destroy();
    } else {
      quit(0);
    }
  }
  // The save dialog and the opener; null when the platform provides none.
  ports::SaveDialog* save_dialog() const { return services_.dialog.get(); }
  ports::Opener* opener() const { return services_.opener.get(); }

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

 private:
  AppPaths paths_;
  AppServices services_;
  asio::any_io_executor executor_;
  StateRegistry states_;
};

// Commands and tasks share the application through this handle; a task that outlives its command
// keeps a copy, which keeps every managed state alive with it.
using AppHandle = std::shared_ptr<App>;

}  // namespace collector::shell
