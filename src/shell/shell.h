#pragma once
// The core as the platform layer drives it: build the application (the async pool, the command
// lane and the states that exist before the build), run the setup hook once, then dispatch the
// page's calls. The window app and the headless runner use it the same way:
//
//   auto shell = shell::Shell::build({.paths = shell::resolve_user_paths(), .services = {...}});
//   shell->setup();                                     // once, before the first call
//   shell->invoke("get_log_enabled", args, [](Result<Json> answer) { ... });

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/async.h"
#include "common/json.h"
#include "ble/link_setup.h"
#include "common/result.h"
#include "shell/app.h"
#include "shell/command_lane.h"
#include "shell/command_table.h"
#include "shell/setup.h"

namespace collector::shell {

// The answer to one call: the value, or the rejection text. Called exactly once, from any
// thread (the command lane, a pool thread, or the caller of invoke for an unknown name).
using Reply = std::move_only_function<void(Result<Json>)>;

struct ShellOptions {
  AppPaths paths;
  AppServices services;
  unsigned pool_threads = 4;
  std::shared_ptr<const CommandTable> commands;  // null: build_command_table()
  std::optional<SetupHooks> hooks;               // none: product_setup_hooks()
  ble::BleSettings ble;                          // the BLE backend and key (see ble_settings.h)
};

class Shell {
 public:
  // Builds the application and manages `running` and `DeviceRegistry`; a state managed twice
  // here is fatal ("state for type '{}' is already being managed").
  static std::unique_ptr<Shell> build(ShellOptions options);
  // Stops the lane (after the command that runs) and the pool, ends the BLE link's threads, then
  // destroys the run time; calls not answered by then stay unanswered.
  ~Shell();

  // The setup hook. Call once, before the first invoke, on the thread that owns the window.
  void setup();

  // Dispatches one call. A known name is taken (true) and answered later, from the lane for a
  // synchronous command or from its task for an asynchronous one. An unknown name (compared byte
  // for byte) is answered at once with "Command {name} not found" (false).
  bool invoke(std::string_view command, Json args, Reply reply);

  // Waits until every taken call has been answered.
  void wait_until_idle();

  const AppHandle& app() const { return app_; }
  const CommandTable& commands() const { return *commands_; }
  AsyncRuntime& runtime() { return *runtime_; }

 private:
  Shell(ShellOptions options);
  void finish_one();

  std::unique_ptr<AsyncRuntime> runtime_;
  AppHandle app_;
  std::shared_ptr<const CommandTable> commands_;
  SetupHooks hooks_;
  ble::BleSettings ble_;
  std::mutex pending_mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
  std::unique_ptr<CommandLane> lane_;
};

}  // namespace collector::shell
