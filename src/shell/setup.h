#pragma once
// The setup hook: the application's one-time initialisation, run once before the first command
// is dispatched. In order: the window title, the file log's state and switch, the live database,
// the demo database, the BLE states, and the start line of the file log.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/sqlite.h"
#include "shell/app.h"

namespace collector::shell {

// The storage steps the hook runs; the storage module supplies them (see product_setup_hooks).
struct SetupHooks {
  // Brings a live connection to the current schema. Empty: there is no schema step.
  std::function<Status(sql::Database&)> ensure_schema;
  // Opens the demo database, on "demo-collector.db" in the given folder or, after its own
  // fallback, in memory. Empty: that file (or memory) without a schema step.
  std::function<sql::Database(const std::optional<std::filesystem::path>& app_data_dir)> open_demo_db;
};

// The hooks of this build.
SetupHooks product_setup_hooks();

// The live connection the hook settled on, and why it is not the file when it is not.
struct LiveDatabase {
  sql::Database db;
  std::optional<std::string> fallback_reason;  // set when running on ":memory:"
};

// Opens "collector.db" in `app_data_dir` (created when missing) and runs `ensure_schema`; on any
// failure opens ":memory:" instead. Fails only when even the in-memory database cannot be set
// up, with the fatal text.
Result<LiveDatabase> open_live_database(const std::optional<std::filesystem::path>& app_data_dir,
                                        const std::function<Status(sql::Database&)>& ensure_schema);

// Runs the hook on `app`. Fatal failures write their text to standard error and end the process.
void run_setup(App& app, const SetupHooks& hooks);

// Writes `text` and a line feed to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view text);

}  // namespace collector::shell
