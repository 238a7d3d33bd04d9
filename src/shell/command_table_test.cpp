/*
 * Checks the product's command table against the texts and signatures the page depends on. Some
 * tests send calls through a Shell that was set up on a temporary profile, so a call passes
 * dispatch and argument reading before its body. Others build the table themselves and either
 * compare its entries with a written list or run them directly against an App. Whether a call was
 * stopped at its parameters is read from the error text, so new wording for a rejection shows up
 * here.
 */
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <sstream>

#include "app_log/app_log.h"
#include "shell/test_support.h"

namespace collector::shell {
namespace {

using testing::call;
using testing::TempDir;

// True when the call got past its parameters: the body answered, whatever it answered.
bool reached_body(const Result<Json>& answer) {
  if (answer) return true;
  // With position 0, rfind can match only at the start, so a body whose message holds one of these
  // phrases further on still counts as reached. An unknown command's text has neither prefix, so
  // use this only for names the table holds.
  return answer.error().text.rfind("invalid args ", 0) != 0 && answer.error().text.rfind("state not managed ", 0) != 0;
}

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set through a free function and not through the shell, so a value left by an earlier test
    // could carry over; each test starts with the switch on.
    app_log::set_log_switch(true);
    ShellOptions options;
    options.paths = testing::profile_paths(dir_.path());
    shell_ = Shell::build(std::move(options));
    shell_->setup();
  }

  // Declared before the shell and so destroyed after it: the shell's paths point into this folder.
  TempDir dir_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(CommandTableTest, RejectionTable) {
  // The rows keep only its c_str() pointer, so this string has to outlive them. A key in the wrong
  // case and arguments that are no object end in the same text as an absent key.
  const std::string missing_device_id =
      "invalid args `deviceId` for command `hide_device_from_list`: "
      "command hide_device_from_list missing required key deviceId";
  const struct {
    const char* command;
    const char* args;
    const char* rejection;  // null: the call reaches the body
  } cases[] = {
      // Names match byte for byte only.
      {"Get_log_dir", "{}", "Command Get_log_dir not found"},
      {"get_log_dir ", "{}", "Command get_log_dir  not found"},
      {"get_log", "{}", "Command get_log not found"},
      {"", "{}", "Command  not found"},
      // Required arguments: absent, null, non-object arguments.
      {"hide_device_from_list", "{}", missing_device_id.c_str()},
      {"hide_device_from_list", R"({"deviceid":"x"})", missing_device_id.c_str()},
      {"hide_device_from_list", R"(["x"])", missing_device_id.c_str()},
      {"hide_device_from_list", R"("x")", missing_device_id.c_str()},
      {"hide_device_from_list", "null", missing_device_id.c_str()},
      {"hide_device_from_list", R"({"deviceId":null})",
       "invalid args `deviceId` for command `hide_device_from_list`: invalid type: null, expected a string"},
      {"hide_device_from_list", R"({"deviceId":"AA:BB","extra":[1,{"x":2}]})", nullptr},
      // Optional lists: absent and null alike; a string is no list.
      {"get_live_chart_series", "{}", nullptr},
      {"get_live_chart_series", R"({"deviceIds":null})", nullptr},
      {"get_live_chart_series", "[]", nullptr},
      {"get_live_chart_series", R"({"deviceIds":"AA:BB"})",
       "invalid args `deviceIds` for command `get_live_chart_series`: invalid type: string \"AA:BB\", expected a "
       "sequence"},
      // Optional integers: signed 64-bit without a fraction.
      {"get_live_motion_events", R"({"minLaps":2.5})",
       "invalid args `minLaps` for command `get_live_motion_events`: invalid type: floating point `2.5`, expected i64"},
      {"get_live_motion_events", R"({"minLaps":"3"})",
       "invalid args `minLaps` for command `get_live_motion_events`: invalid type: string \"3\", expected i64"},
      {"get_live_motion_events", R"({"minLaps":9223372036854775808})",
       "invalid args `minLaps` for command `get_live_motion_events`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"get_live_motion_events", R"({"minLaps":-3})", nullptr},
      {"get_live_motion_events", "{}", nullptr},
      // Booleans.
      {"set_log_enabled", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_log_enabled`: invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The integer 9223372036854775808 is one above the largest signed 64-bit value, so its row
    // expects "invalid value", while 2.5 and the string "3" are refused as "invalid type".
    const auto answer = call(*shell_, c.command, Json::parse(c.args));
    if (c.rejection) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text, c.rejection);
    } else {
      EXPECT_TRUE(reached_body(answer)) << answer.error().text;
    }
  }
}

TEST_F(CommandTableTest, UnknownNamesAreAnsweredAtOnceAndNotTaken) {
  std::optional<Result<Json>> answer;
  // False means the call was not taken. The reply has already run by then, which is why the answer
  // is checked without a wait and the lambda may refer to a local.
  EXPECT_FALSE(shell_->invoke("get_log", Json::object(), [&](Result<Json> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error().text, "Command get_log not found");
}

TEST_F(CommandTableTest, GetLogEnabledReadsNoArgument) {
  // Trying both switch positions rules out a fixed answer as well as one taken from the arguments:
  // with the switch on, enabled:false must still give true.
  for (const char* args : {"{}", R"({"enabled":false,"x":[1]})", "42", "null", R"(["a"])"}) {
    app_log::set_log_switch(true);
    EXPECT_EQ(call(*shell_, "get_log_enabled", Json::parse(args)).value(), Json(true)) << args;
    app_log::set_log_switch(false);
    EXPECT_EQ(call(*shell_, "get_log_enabled", Json::parse(args)).value(), Json(false)) << args;
  }
  app_log::set_log_switch(true);
}

// The page-visible signature of every command: kind and parameter keys in reading order
// ("app", the state keys and the argument keys).
struct Signature {
  const char* name;
  Command::Kind kind;
  const char* params;
};

constexpr auto kSync = Command::Kind::kSync;
constexpr auto kAsync = Command::Kind::kAsync;

// Rows are looked up by name, so their order is free, but the keys inside a row must keep the
// reading order. Types are not compared: the demo rows say db although their entries read the demo
// state.
const Signature kSignatures[] = {
    {"get_log_enabled", kSync, ""},
    {"set_log_enabled", kSync, "app logState enabled"},
    {"clear_log_files", kSync, "logState"},
    {"get_log_dir", kSync, "logState"},
    {"open_log_dir", kSync, "logState"},
    {"save_chart_png_save_as", kSync, "args"},
    {"append_device_samples", kSync, "db samples"},
    {"motion_backfill_check_needed", kSync, "db"},
    {"motion_backfill_if_needed", kSync, "db"},
    {"get_device_table_rows", kSync, "db"},
    {"list_hidden_device_ids", kSync, "db"},
    {"hide_device_from_list", kSync, "db deviceId"},
    {"unhide_device_from_list", kSync, "db deviceId"},
    {"list_sample_devices", kSync, "db"},
    {"get_live_motion_events", kSync, "db deviceIds minLaps fromDay toDay"},
    {"get_live_chart_series", kSync, "db deviceIds fromDay toDay"},
    {"export_devices_save_as", kSync, "db args"},
    {"export_live_database_save_as", kSync, "db"},
    {"clear_all_devices", kSync, "db"},
    {"factory_reset_application", kSync, "db demoDb"},
    {"demo_ensure_dataset", kSync, "db"},
    {"demo_get_device_table_rows", kSync, "db"},
    {"demo_list_sample_devices", kSync, "db"},
    {"demo_get_chart_series", kSync, "db deviceIds"},
    {"demo_clear_all_devices", kSync, "db"},
    {"demo_export_devices_save_as", kSync, "db args"},
    {"ble_check_adapter", kAsync, ""},
    {"ble_start_scan", kAsync, "app running registry adapterState gattGate prewarm metrics"},
    {"ble_stop_scan", kSync, "app running"},
    {"ble_is_device_connected", kAsync, "deviceId bleAdapter"},
    {"ble_get_connection_metrics", kSync, "metrics"},
    {"ble_sync_device_time", kAsync, "deviceId bleAdapter gattGate registry"},
    {"ble_flash_device_led", kAsync, "app deviceId bleAdapter gattGate registry"},
    {"ble_set_device_name", kAsync, "app deviceId name bleAdapter gattGate registry"},
    {"fetch_remote_update_config", kAsync, ""},
    {"download_update_installer", kAsync, "app url"},
    {"launch_update_installer", kAsync, "app path"},
    {"exit_app", kAsync, "app"},
    {"fetch_shop_product_detail", kAsync, "url"},
    {"open_shop_product_in_browser", kSync, "url"},
};

std::string visible_params(const Command& command) {
  std::string out;
  for (const auto& p : command.params) {
    // The page never supplies a service, so it is left out: fetch_shop_product_detail reads url
    // and onlineTransport but yields just "url".
    if (p.kind == ParamKind::kService) continue;
    if (!out.empty()) out += ' ';
    out += p.key;
  }
  return out;
}

TEST(CommandTable, HoldsTheFortyCommandsWithTheirSignatures) {
  const CommandTable table = build_command_table();
  // The lookups below would not notice an entry that the list lacks; the equal count does.
  EXPECT_EQ(table.commands().size(), std::size(kSignatures));
  for (const auto& s : kSignatures) {
    const Command* command = table.find(s.name);
    ASSERT_NE(command, nullptr) << s.name;
    EXPECT_EQ(command->kind, s.kind) << s.name;
    EXPECT_EQ(visible_params(*command), s.params) << s.name;
  }
}

// Runs one command of `table` directly, the way the dispatcher does, and waits for its answer.
Result<Json> run_command(const Command& command, const AppHandle& app, const Json& args) {
  if (command.kind == Command::Kind::kSync) return command.run(Invocation{app, args, command.name});
  // The coroutine runs on the application's executor while this thread blocks in get(), so the
  // caller must not occupy the executor's only thread. Blocking also keeps app and args alive
  // until the answer is there.
  return asio::co_spawn(app->executor(), command.start(app, args, command.name), asio::use_future).get();
}

// exit_app through the table: the application is ended once, after the delay, and the handle the
// command took is released exactly once (a second release frees the application under its owner).
TEST(CommandTable, ExitAppEndsTheApplicationOnceAndReleasesItsHandleOnce) {
  std::atomic<int> quits = 0;
  std::atomic<int> last_status = -1;
  AppServices services;
  services.quit = [&](int status) {
    last_status = status;
    ++quits;
  };
  AsyncRuntime runtime(1);
  auto app = std::make_shared<App>(AppPaths{}, std::move(services), runtime.executor());
  const CommandTable table = build_command_table();
  const Command* exit_app = table.find("exit_app");
  ASSERT_NE(exit_app, nullptr);

  const auto answer = run_command(*exit_app, app, Json::object());
  runtime.stop();  // nothing of the command is left running or queued to run
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(last_status.load(), 0);
  // The one left is this test's own handle. A higher count would mean the command still holds a
  // copy, a lower one that it released a copy twice.
  EXPECT_EQ(app.use_count(), 1);
}

// Arguments in which every key of the command holds a value no reader accepts.
Json unreadable_args(const Command& command) {
  Json args = Json::object();
  // Leaving the keys out would not do, since optional arguments accept that. A present 12.5 is no
  // string, boolean, list, object or whole number, so optional and required arguments fail alike.
  for (const auto& p : command.params)
    if (p.kind == ParamKind::kArg) args[p.key] = 12.5;
  return args;
}

// Predicts which parameter stops a call with unreadable arguments; null means none is expected to.
// For hide_device_from_list it is db without managed states and deviceId with them. The result
// points into the command or at a static entry, so the command must outlive it.
const ParamInfo* first_fallible(const Command& command, bool states_managed) {
  // The link's host of a BLE command (its `app`) is made on the link's clock: without the link
  // it is the first rejection, naming the link.
  static const ParamInfo kLink{"bleLink", ParamKind::kState};
  for (const auto& p : command.params) {
    if (p.kind == ParamKind::kArg || (p.kind == ParamKind::kState && !states_managed)) return &p;
    // The BLE commands read their application through the link while others take it plainly. Both
    // have the same kind, so the name has to tell them apart.
    if (p.kind == ParamKind::kApp && command.name.starts_with("ble_") && !states_managed) return &kLink;
  }
  return nullptr;
}

TEST_F(CommandTableTest, FirstRejectionNamesTheFirstParameterInReadingOrder) {
  AsyncRuntime runtime(2);
  const auto bare_app = std::make_shared<App>(testing::profile_paths(dir_.path()), AppServices{}, runtime.executor());
  const CommandTable table = build_command_table();
  for (const bool states_managed : {false, true}) {
    const AppHandle& app = states_managed ? shell_->app() : bare_app;
    for (const auto& command : table.commands()) {
      SCOPED_TRACE(command.name + (states_managed ? " with states" : " without states"));
      // Only calls that must be rejected are made: no body runs (no scan, no exit, no request).
      const ParamInfo* first = first_fallible(command, states_managed);
      // This skip keeps exit_app from running: its only parameter is the application, for which no
      // rejection is predicted.
      if (!first) continue;
      const auto answer = run_command(command, app, unreadable_args(command));
      if (first->kind == ParamKind::kState) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text, texts::state_not_managed(first->key, command.name));
      } else {
        ASSERT_FALSE(answer.has_value());
        // Only the start is compared, because the rest depends on the type the reader expected.
        // The closing "invalid" also tells an unreadable value from a missing key, whose text goes
        // on differently.
        const std::string prefix = "invalid args `" + first->key + "` for command `" + command.name + "`: invalid ";
        EXPECT_EQ(answer.error().text.substr(0, prefix.size()), prefix) << answer.error().text;
      }
    }
  }
}

}  // namespace
}  // namespace collector::shell
