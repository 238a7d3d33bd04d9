// The storage queries as the page reaches them: through the command table, with their argument
// readers, answered as the JSON text the page receives.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "db/state.h"
#include "db/test_support.h"
#include "demo_db/test_support.h"
#include "shell/command_table.h"

namespace collector::shell {
namespace {

// Each test gets a fresh fixture, so changes such as hiding a device or filling the demo database
// never reach the next test. The live database starts with one sample and one motion event per
// device, AA on 2024-03-01 and BB a day later, which lets a filter by device, by laps or by day
// pick out exactly one of them.
class StorageCommands : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so app_ can be used here although it is
  // declared further down.
  StorageCommands() {
    app_->states().manage(std::shared_ptr<db::DbState>(db::testing::memory_live_state()));
    app_->states().manage(std::shared_ptr<db::DemoDbState>(demo_db::testing::memory_demo_state()));
    auto conn = app_->state<db::DbState>()->conn.lock();
    db::testing::exec_or_die(**conn,
                             "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
                             "VALUES ('AA', 3, 3, '2024-03-01 10:00:00'), ('BB', 1, 1, '2024-03-02 10:00:00');"
                             "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, "
                             "closed, created_at, updated_at) VALUES "
                             "('AA', '2024-03-01 10:00:00', '2024-03-01 10:05:00', 3, 300, 1, 'x', 'x'),"
                             "('BB', '2024-03-02 10:00:00', '2024-03-02 10:05:00', 9, 300, 1, 'x', 'x');");
  }

  // The page's view of one call: {"ok":true,"value":…} or {"ok":false,"error":…}.
  std::string call(std::string_view command, const char* args) {
    // Looking the command up by name and running it with parsed arguments takes the argument
    // readers along, so their error texts are tested too. The answer is copied into a string
    // because its view ends with the temporary that holds it.
    const Command* found = table_.find(command);
    if (!found) return "no such command";
    const Json parsed = Json::parse(args);
    const Invocation invocation{app_, parsed, command};
    return std::string(answer_text(found->run(invocation)).view());
  }

  // Pins the zone for the whole fixture: the seeded times carry none, and the expected
  // milliseconds hold for UTC only. 2024-03-02 10:00:00 read as UTC is 1709373600000.
  db::testing::ScopedTimeZone zone_{"UTC"};
  asio::io_context io_;
  // app_ takes its executor from io_, so io_ must stay declared above it; that order also destroys
  // app_'s handle before io_.
  AppHandle app_ = std::make_shared<App>(AppPaths{}, AppServices{}, io_.get_executor());
  CommandTable table_ = build_command_table();
};

TEST_F(StorageCommands, ChartSeriesArrivesAsOneJsonAnswer) {
  // dayIndex is 1 although BB's sample is the only one returned, so it is not a position within
  // the answer.
  EXPECT_EQ(call("get_live_chart_series", R"({"deviceIds":["BB"]})"),
            R"({"ok":true,"value":[{"deviceId":"BB","name":"BB","samples":[)"
            R"({"capturedAtMs":1709373600000,"dateKey":"2024-03-02","dayIndex":1,"laps":1}]}]})");
  // A missing deviceIds and an explicit null must be read alike.
  EXPECT_EQ(call("get_live_chart_series", "{}"), call("get_live_chart_series", R"({"deviceIds":null})"));
  // A single id is not accepted as a list of one. The backslashes belong to the expected text,
  // since the quotes around BB sit inside a JSON string.
  EXPECT_EQ(call("get_live_chart_series", R"({"deviceIds":"BB"})"),
            R"({"ok":false,"error":"invalid args `deviceIds` for command `get_live_chart_series`: )"
            R"(invalid type: string \"BB\", expected a sequence"})");
}

TEST_F(StorageCommands, MotionEventsReadTheMinimumAsAnOptionalInteger) {
  const std::string both = call("get_live_motion_events", R"({"deviceIds":null})");
  // An empty device list counts as no filter, like null, and neither a null nor a negative minimum
  // removes an event.
  EXPECT_EQ(call("get_live_motion_events", R"({"deviceIds":[],"minLaps":null})"), both);
  EXPECT_EQ(call("get_live_motion_events", R"({"deviceIds":null,"minLaps":-3})"), both);
  // With a minimum of 5, AA's 3 laps drop out and BB's 9 stay. The end is 300 seconds, or 300000
  // ms, after the start.
  EXPECT_EQ(call("get_live_motion_events", R"({"deviceIds":null,"minLaps":5})"),
            R"({"ok":true,"value":[{"deviceId":"BB","name":"BB","startAtMs":1709373600000,"endAtMs":1709373900000,)"
            R"("dateKey":"2024-03-02","dayIndex":0,"lapsSum":9,"durationSec":300}]})");
  // A fraction is refused instead of being rounded to a whole number of laps.
  EXPECT_EQ(call("get_live_motion_events", R"({"deviceIds":null,"minLaps":2.5})"),
            R"({"ok":false,"error":"invalid args `minLaps` for command `get_live_motion_events`: )"
            R"(invalid type: floating point `2.5`, expected i64"})");
}

TEST_F(StorageCommands, ChartsTakeADayRangeOfBothDaysOrNeither) {
  // Both ends belong to the range: from and to on the same day still find the 10:00 sample of that
  // day.
  EXPECT_EQ(call("get_live_chart_series", R"({"deviceIds":null,"fromDay":"2024-03-02","toDay":"2024-03-02"})"),
            R"({"ok":true,"value":[{"deviceId":"BB","name":"BB","samples":[)"
            R"({"capturedAtMs":1709373600000,"dateKey":"2024-03-02","dayIndex":1,"laps":1}]}]})");
  // The same event as in the minimum test has dayIndex 1 here and 0 there, so the index depends on
  // how the query was narrowed.
  EXPECT_EQ(call("get_live_motion_events", R"({"deviceIds":null,"fromDay":"2024-03-02","toDay":"2024-03-09"})"),
            R"({"ok":true,"value":[{"deviceId":"BB","name":"BB","startAtMs":1709373600000,"endAtMs":1709373900000,)"
            R"("dateKey":"2024-03-02","dayIndex":1,"lapsSum":9,"durationSec":300}]})");
  for (const char* command : {"get_live_chart_series", "get_live_motion_events"}) {
    const std::string name(command);
    EXPECT_EQ(call(command, R"({"fromDay":null,"toDay":null})"), call(command, "{}"));
    // One day without the other is an error that names the absent key, not an open-ended range.
    EXPECT_EQ(call(command, R"({"fromDay":"2024-03-01"})"),
              R"({"ok":false,"error":"invalid args `toDay` for command `)" + name + R"(`: command )" + name +
                  R"( missing required key toDay"})");
    // Null beside a given day counts as missing, while null for both means no range.
    EXPECT_EQ(call(command, R"({"fromDay":null,"toDay":"2024-03-01"})"),
              R"({"ok":false,"error":"invalid args `fromDay` for command `)" + name + R"(`: command )" + name +
                  R"( missing required key fromDay"})");
    // 2024-02-30 has the right shape but is no calendar day, so the reader must check more than
    // the digits.
    EXPECT_EQ(call(command, R"({"fromDay":"2024-03-01","toDay":"2024-02-30"})"),
              R"({"ok":false,"error":"invalid args `toDay` for command `)" + name +
                  R"(`: invalid value: string \"2024-02-30\", expected a day written yyyy-MM-dd"})");
  }
}

TEST_F(StorageCommands, TableHiddenListAndCatalog) {
  // The id is trimmed before it is stored, as the next answer shows with "AA".
  EXPECT_EQ(call("hide_device_from_list", R"({"deviceId":" AA "})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(call("list_hidden_device_ids", "{}"), R"({"ok":true,"value":["AA"]})");
  // Hiding AA removes it from the table rows only; the sample catalog below still lists both
  // devices.
  EXPECT_EQ(call("get_device_table_rows", "{}"),
            R"({"ok":true,"value":[{"id":"BB","name":"BB","incremental":1,"todayCount":1,)"
            R"("updatedAt":"2024-03-02 10:00:00","synced":false,"speed":0.0}]})");
  EXPECT_EQ(call("list_sample_devices", "{}"),
            R"({"ok":true,"value":[{"deviceId":"AA","name":"AA"},{"deviceId":"BB","name":"BB"}]})");
  // A lone space is empty once trimmed and gives an error.
  EXPECT_EQ(call("unhide_device_from_list", R"({"deviceId":" "})"), R"({"ok":false,"error":"device id is empty"})");
}

TEST_F(StorageCommands, DemoCommandsAnswerFromTheDemoDatabase) {
  EXPECT_EQ(call("demo_ensure_dataset", "{}"), R"({"ok":true,"value":{"created":true,"rows":2770,"devices":10}})");
  const Json rows = Json::parse(call("demo_get_device_table_rows", "{}"))["value"];
  ASSERT_EQ(rows.size(), 10u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  // Compares the keys in sequence, because the page receives them in this order; rssi is the one
  // the live rows above do not have.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "incremental", "todayCount", "updatedAt", "synced", "speed",
                                            "rssi"}));
  EXPECT_EQ(rows[0]["rssi"], -68);
  EXPECT_EQ(Json::parse(call("demo_list_sample_devices", "{}"))["value"].size(), 10u);
  EXPECT_EQ(Json::parse(call("demo_get_chart_series", R"({"deviceIds":["demo-device-02"]})"))["value"].size(), 1u);
  // The live database is untouched.
  EXPECT_EQ(Json::parse(call("list_sample_devices", "{}"))["value"].size(), 2u);
  EXPECT_EQ(call("demo_export_devices_save_as", R"({"args":{"filter":{"kind":"all"},"dataType":"motion"}})"),
            R"({"ok":false,"error":"演示库暂不支持“运动统计”导出，请切换到正式数据库后导出。"})");
  // Without a filter the call fails while its arguments are read, before the refusal of motion
  // data can be reached.
  EXPECT_EQ(call("demo_export_devices_save_as", R"({"args":{"dataType":"motion"}})"),
            R"({"ok":false,"error":"invalid args `args` for command `demo_export_devices_save_as`: )"
            R"(missing field `filter`"})");
  EXPECT_EQ(call("demo_clear_all_devices", "{}"), R"({"ok":true,"value":2770})");
  // The clear above removed the 2770 rows, so the data set is created again; created would not be
  // true if rows had been left behind.
  EXPECT_EQ(call("demo_ensure_dataset", "{}"), R"({"ok":true,"value":{"created":true,"rows":2770,"devices":10}})");
}

}  // namespace
}  // namespace collector::shell
