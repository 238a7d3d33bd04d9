/*
 * Runs the chart query against an in-memory live database and compares whole answers, JSON or
 * error text, character by character. Rows go straight into the tables through SQL, so times that
 * do not parse can be stored too; `chart` then folds success and failure into one string. No test
 * passes a day range, so the rows come through the statement with ORDER BY and not through the
 * sample id band. Tests that expect instants fix the time zone first, because stored times carry
 * none.
 */
#include "db/chart_series.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::exec_or_die;

// Samples as (device, incremental, recorded_at).
void add_samples(DbState& state, const std::string& values) {
  // The guard is released on return, before the query asks for the same lock. SQLite names the
  // columns of a bare VALUES list column1, column2 and so on; today_count is 0 because the chart
  // does not read it.
  auto conn = state.conn.lock();
  exec_or_die(**conn,
              "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
              "SELECT column1, column2, 0, column3 FROM (VALUES " + values + ")");
}

std::string chart(DbState& state, const DeviceIds& ids = std::nullopt) {
  auto answer = get_live_chart_series(state, ids);
  if (!answer) return "error: " + answer.error().text;
  return dump_json(*answer);
}

// '2024' is a prefix of the other time and so sorts before it: MIN(recorded_at) answers four
// bytes, fewer than a day's ten, and the valid sample of AA is not drawn either.
TEST(ChartSeries, EmptyTableOrTooShortEarliestTimeAnswersAnEmptyList) {
  auto state = testing::memory_live_state();
  EXPECT_EQ(chart(*state), "[]");
  EXPECT_EQ(chart(*state, std::vector<std::string>{"AA"}), "[]");
  add_samples(*state, "('AA', 1, '2024-03-01 10:00:00'), ('BB', 1, '2024')");
  EXPECT_EQ(chart(*state), "[]");
}

// The base day is 2024-03-01, so 2024-03-04 has index 3. 'B' (0x42) comes before 'a' (0x61), its
// -5 laps become 0 and its stored empty name is kept. A device in the hidden list still gets its
// series.
TEST(ChartSeries, SeriesInByteOrderWithNamesLapsAndDaysFromTheWholeTable) {
  testing::ScopedTimeZone zone("Asia/Shanghai");
  auto state = testing::memory_live_state();
  add_samples(*state,
              "('a', 3, '2024-03-04 08:00:00'), ('B', -5, '2024-03-04 23:59:59'), ('B', 2, '2024-03-04 08:00:00'),"
              "('b', 1, '2024-03-05 00:00:00 '), ('hidden', 0, '2024-03-01 12:00:00'),"
              "('named', 7, '2024-03-01 23:59:59')");
  {
    auto conn = state->conn.lock();
    exec_or_die(**conn,
                "INSERT INTO pelmora_device_profiles VALUES ('B', '', 'x'), ('named', 'Wheel \"one\"', 'x');"
                "INSERT INTO pelmora_device_list_hidden VALUES ('hidden', 'x');");
  }
  // 2024-03-01 23:59:59 at UTC+8 is 1709308799000; the trailing blank of b's time is ignored.
  EXPECT_EQ(chart(*state),
            R"([{"deviceId":"B","name":"","samples":[)"
            R"({"capturedAtMs":1709510400000,"dateKey":"2024-03-04","dayIndex":3,"laps":2},)"
            R"({"capturedAtMs":1709567999000,"dateKey":"2024-03-04","dayIndex":3,"laps":0}]},)"
            R"({"deviceId":"a","name":"a","samples":[{"capturedAtMs":1709510400000,"dateKey":"2024-03-04","dayIndex":3,"laps":3}]},)"
            R"({"deviceId":"b","name":"b","samples":[{"capturedAtMs":1709568000000,"dateKey":"2024-03-05","dayIndex":4,"laps":1}]},)"
            R"({"deviceId":"hidden","name":"hidden","samples":[{"capturedAtMs":1709265600000,"dateKey":"2024-03-01","dayIndex":0,"laps":0}]},)"
            R"({"deviceId":"named","name":"Wheel \"one\"","samples":[{"capturedAtMs":1709308799000,"dateKey":"2024-03-01","dayIndex":0,"laps":7}]}])");

  // One device alone keeps the base day of the whole table; a repeated id gives one series.
  EXPECT_EQ(chart(*state, std::vector<std::string>{"a", "a", "nobody"}),
            R"([{"deviceId":"a","name":"a","samples":[{"capturedAtMs":1709510400000,"dateKey":"2024-03-04","dayIndex":3,"laps":3}]}])");
  // The base day exists here, so the query runs and matches nothing: 'A' is not 'a'.
  EXPECT_EQ(chart(*state, std::vector<std::string>{"nobody", "A"}), "[]");
  EXPECT_EQ(chart(*state, std::vector<std::string>{}), chart(*state));
}

// Samples stay in the order of their stored texts even where the instants run backwards: 02:30
// resolves to 1710055800, which is 1800 seconds after the 03:00 sample that follows it.
TEST(ChartSeries, ClockChangeHoursResolveInsteadOfFailing) {
  testing::ScopedTimeZone zone("America/New_York");
  auto state = testing::memory_live_state();
  add_samples(*state,
              "('AA', 1, '2024-03-10 01:59:59'), ('AA', 1, '2024-03-10 02:30:00'), ('AA', 1, '2024-03-10 03:00:00'),"
              "('AA', 1, '2024-11-03 01:30:00'), ('AA', 1, '2024-11-03 02:00:00')");
  auto answer = get_live_chart_series(*state, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text;
  // The answer is raw JSON text, not a tree, so it is dumped and parsed again before it can be
  // indexed.
  const Json series = Json::parse(dump_json(*answer));
  std::vector<std::int64_t> instants;
  for (const auto& sample : series[0]["samples"]) instants.push_back(sample["capturedAtMs"].get<std::int64_t>() / 1000);
  EXPECT_EQ(instants, (std::vector<std::int64_t>{
                          1710053999,  // 01:59:59 EST
                          1710055800,  // skipped 02:30 moves forward to 03:30 EDT
                          1710054000,  // 03:00 EDT
                          1730611800,  // repeated 01:30: the earlier instant, EDT
                          1730617200,  // 02:00 EST
                      }));
}

// The first four cases have a good earliest time, so the base day is found and the later row fails
// in conversion. In the others the earliest text itself is no day and the query stops before
// reading samples.
TEST(ChartSeries, UnparsableTimesAnswerTheirTexts) {
  struct Case {
    const char* earliest;  // stored first, so it is also the base day's source unless noted
    // Must sort after `earliest` byte by byte. Hence the year 2025 beside '2024-3-7': '2024-03-10'
    // would sort first, since '0' is below '3', and would become the base day.
    const char* later;
    const char* expected;
  } cases[] = {
      {"2024-03-01 10:00:00", "2024-13-01 10:00:00", "实盘时间解析失败 (2024-13-01 10:00:00): input is out of range"},
      {"2024-03-01 10:00:00", "2024-03-10T09:15:00", "实盘时间解析失败 (2024-03-10T09:15:00): input contains invalid characters"},
      {"2024-03-01 10:00:00", "2024-03-10 09:15:00.5", "实盘时间解析失败 (2024-03-10 09:15:00.5): trailing input"},
      {"2024-03-01 10:00:00", "2024-03-10 09:15", "实盘时间解析失败 (2024-03-10 09:15): premature end of input"},
      {" 2024-03-01 10:00:00", "2024-03-10 09:15:00", "实盘库起始日解析失败： 2024-03-0"},
      {"2024-3-7 08:00:00", "2025-03-10 09:15:00", "实盘库起始日解析失败：2024-3-7 0"},
      // The tenth byte falls inside the euro sign: the text shows a replacement character instead.
      {"2024-01-\xE2\x82\xAC", "2024-03-10 09:15:00", "实盘库起始日解析失败：2024-01-\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // A fresh database per case, as MIN would otherwise pick up the earliest time of a previous
    // one.
    auto state = testing::memory_live_state();
    add_samples(*state, std::string("('AA', 1, '") + c.earliest + "'), ('BB', 1, '" + c.later + "')");
    auto answer = get_live_chart_series(*state, std::nullopt);
    ASSERT_FALSE(answer) << c.later;
    EXPECT_EQ(answer.error().text, c.expected);
    EXPECT_TRUE(is_valid_utf8(answer.error().text));
  }
}

// The time 10:61:00 fails conversion first, but the reading goes on and meets the blob id, whose
// error is the one answered.
TEST(ChartSeries, AReadFailureAfterABadTimeStillWins) {
  auto state = testing::memory_live_state();
  add_samples(*state, "('AA', 1, '2024-03-01 10:00:00'), ('AA', 1, '2024-03-01 10:61:00')");
  {
    // A blob id sorts after every text id, so its row is read last.
    auto conn = state->conn.lock();
    exec_or_die(**conn,
                "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
                "VALUES (X'4242', 1, 0, '2024-03-01 10:00:00')");
  }
  EXPECT_EQ(chart(*state), "error: Invalid column type Blob at index: 0, name: device_id");
  // The filter leaves the blob row out, so the remembered conversion error is answered.
  EXPECT_EQ(chart(*state, std::vector<std::string>{"AA"}),
            "error: 实盘时间解析失败 (2024-03-01 10:61:00): input is out of range");
  state->conn.lock()->poison();
  EXPECT_EQ(chart(*state), "error: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace collector::db
