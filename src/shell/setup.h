#pragma once
// The setup hook: the application's one-time initialisation, run once before the first command
// is dispatched. In order: the window title, the file log's state and switch, the live database,
// the demo database, the BLE states (with the BLE link: the key and the central), and the start
// line of the file log.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ble/link_setup.h"
#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "shell/app.h"

namespace collector::shell {

// The storage steps the hook runs; the storage module supplies them (see product_setup_hooks).
// Empty: that database gets no schema step.
struct SetupHooks {
  // Brings a live connection to the current schema.
  std::function<Status(sql::Database&)> ensure_schema;
  // Brings a demo connection to the current demo schema.
  std::function<Status(sql::Database&)> ensure_demo_schema;
  // Spaces the live database's tries of its file while it cannot be used; none: the machine's.
  const Clock* clock = nullptr;
};

// The hooks of this build.
SetupHooks product_setup_hooks();

// The connection the hook settled on for one database, and why it is not the file when it is not.
struct OpenedDatabase {
  sql::Database db;
  std::optional<Error> fallback_reason;  // set when running on ":memory:"
  // The file, when the folder is known.
  std::optional<std::filesystem::path> file;
  // On ":memory:": opens the file with its schema once more, with `busy` as the busy time-out
  // meanwhile; none when the folder is unknown.
  std::function<Result<sql::Database>(std::chrono::milliseconds busy)> reopen;
};

// Opens "collector.db" in `app_data_dir` (created when missing) and runs `ensure_schema`; on any
// failure opens ":memory:" instead. Fails only when even the in-memory database cannot be set
// up, with the fatal text. The hook hands the live one's fallback reason, file and `reopen` to the
// live state (db::LiveConnection), which then answers writes with an error, reads from the file
// where it can be read, and tries the file again now and then.
Result<OpenedDatabase> open_live_database(const std::optional<std::filesystem::path>& app_data_dir,
                                          const std::function<Status(sql::Database&)>& ensure_schema);

// The same for the demo database "demo-collector.db" with `ensure_demo_schema`.
Result<OpenedDatabase> open_demo_db(const std::optional<std::filesystem::path>& app_data_dir,
                                    const std::function<Status(sql::Database&)>& ensure_demo_schema);

// Runs the hook on `app`. Fatal failures (among them a malformed advertisement key setting or a
// simulated world that cannot be read) write their text to standard error and end the process.
void run_setup(App& app, const SetupHooks& hooks, const ble::BleSettings& ble = {});

// Writes `text` and a line feed to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view text);

}  // namespace collector::shell
