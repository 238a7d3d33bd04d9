/*
 * Runs get_live_motion_events against an in-memory database and checks which events come back, in
 * what order and with which day index. Rows go in through add_events as plain SQL, so a test can
 * store broken times, negative sums or a blob id. Most checks then compare the one-line form that
 * summary makes of an answer, while others look at the JSON or the error text itself. Tests that
 * expect exact dates or instants set the time zone first, because both depend on it.
 */
#include "db/motion_events_query.h"

#include <gtest/gtest.h>

#include <limits>

#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::exec_or_die;

// Events as (device, start, end, laps, duration, closed).
void add_events(DbState& state, const std::string& values) {
  // Held until the function returns, so the query a test runs next can take the lock itself.
  auto conn = state.conn.lock();
  exec_or_die(**conn,
              "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, closed, "
              "created_at, updated_at) SELECT column1, column2, column3, column4, column5, column6, 'x', 'x' FROM "
              "(VALUES " + values + ")");
}

// "device@dateKey#dayIndex:lapsSum" per event, or the error text.
std::string summary(const Result<Json>& answer) {
  if (!answer) return "error: " + answer.error().text;
  std::string out;
  // The answer holds raw JSON text, so it is dumped and parsed again before its elements can be
  // walked.
  for (const auto& e : Json::parse(dump_json(*answer))) {
    if (!out.empty()) out += " ";
    out += e["deviceId"].get<std::string>() + "@" + e["dateKey"].get<std::string>() + "#" +
           std::to_string(e["dayIndex"].get<int>()) + ":" + std::to_string(e["lapsSum"].get<std::int64_t>());
  }
  return out;
}

class MotionEventsQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // BB goes in before AA at the same start, so the expected order has to come from the query.
    // The open AA event has 90 laps, enough for each minimum tried below but the largest, so its
    // flag must keep it out. DD starts first of all: were it returned, the base day would be
    // 2024-02-01 and AA's first event would get index 29 instead of 0.
    add_events(*state_,
               "('BB', '2024-03-04 22:00:00', '2024-03-04 22:10:00', 5, 600, 1),"
               "('AA', '2024-03-01 23:30:00', '2024-03-02 00:10:00', 12, 2400, 1),"
               "('AA', '2024-03-04 22:00:00', '2024-03-04 22:05:00', 4, -7, 1),"
               "('AA', '2024-03-05 01:00:00', '2024-03-05 01:30:00', 90, 1800, 0),"
               "('CC', '2024-03-03 07:00:00', '2024-03-03 07:01:00', 0, 60, 1),"
               "('DD', '2024-02-01 07:00:00', '2024-02-01 07:01:00', -2, 60, 1)");
  }
  // Declared before state_, so the zone is set before the database is made and lasts until after
  // it is destroyed.
  testing::ScopedTimeZone zone_{"Asia/Shanghai"};
  std::unique_ptr<DbState> state_ = testing::memory_live_state();
};

TEST_F(MotionEventsQuery, ClosedEventsFromTheMinimumUpWithDaysCountedFromTheFirstReturned) {
  // Open events never come back, nor do negative lap sums; ties on the start are ordered by id.
  struct Case {
    // A minimum of -3 must answer like 0: DD's -2 would pass a plain comparison. The bound is
    // inclusive, so 5 keeps BB with 5 laps and drops AA's 4 and CC's 0, while 13 lies just above
    // the highest closed sum, 12.
    std::optional<std::int64_t> min_laps;
    const char* expected;
  } cases[] = {
      {std::nullopt, "AA@2024-03-01#0:12 CC@2024-03-03#2:0 AA@2024-03-04#3:4 BB@2024-03-04#3:5"},
      {0, "AA@2024-03-01#0:12 CC@2024-03-03#2:0 AA@2024-03-04#3:4 BB@2024-03-04#3:5"},
      {-3, "AA@2024-03-01#0:12 CC@2024-03-03#2:0 AA@2024-03-04#3:4 BB@2024-03-04#3:5"},
      {5, "AA@2024-03-01#0:12 BB@2024-03-04#3:5"},
      {13, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(get_live_motion_events(*state_, std::nullopt, c.min_laps)), c.expected)
        << (c.min_laps ? std::to_string(*c.min_laps) : "absent");
  }
}

// Without AA's event of 2024-03-01 the count starts at CC's day, so BB's index falls from 3 to 1.
// CC comes first although BB leads the list: the list selects and does not order.
TEST_F(MotionEventsQuery, DeviceListMatchesExactlyAndMovesTheBaseDay) {
  const std::string every = summary(get_live_motion_events(*state_, std::nullopt, std::nullopt));
  EXPECT_EQ(summary(get_live_motion_events(*state_, std::vector<std::string>{}, std::nullopt)), every);
  EXPECT_EQ(summary(get_live_motion_events(*state_, std::vector<std::string>{"BB", "CC"}, std::nullopt)),
            "CC@2024-03-03#0:0 BB@2024-03-04#1:5");
  // Ids are neither trimmed nor case-folded. An empty summary also proves success, since a failure
  // would read "error: ...".
  EXPECT_EQ(summary(get_live_motion_events(*state_, std::vector<std::string>{" BB", "bb"}, std::nullopt)), "");
}

TEST_F(MotionEventsQuery, RecordFieldsInTheirJsonOrder) {
  // A minimum of 1 keeps both closed AA events. The second lasts 300 seconds by its times but
  // stores -7, and durationSec is 0: it comes from the stored column, raised to zero, and not from
  // end minus start.
  auto events = get_live_motion_events(*state_, std::vector<std::string>{"AA"}, 1);
  ASSERT_TRUE(events) << events.error().text;
  // 2024-03-01 23:30:00 at UTC+8 is 15:30:00 UTC; the day stays the local one.
  EXPECT_EQ(dump_json(*events),
            R"([{"deviceId":"AA","name":"AA","startAtMs":1709307000000,"endAtMs":1709309400000,"dateKey":"2024-03-01","dayIndex":0,"lapsSum":12,"durationSec":2400},)"
            R"({"deviceId":"AA","name":"AA","startAtMs":1709560800000,"endAtMs":1709561100000,"dateKey":"2024-03-04","dayIndex":3,"lapsSum":4,"durationSec":0}])");
}

TEST(MotionEventsQueryTimes, UnparsableTimesFailTheWholeAnswerAndClockChangesResolve) {
  testing::ScopedTimeZone zone("America/New_York");
  auto state = testing::memory_live_state();
  // Skipped 02:30 moves forward to 03:30 EDT; repeated 01:30 takes the earlier (EDT) instant.
  add_events(*state,
             "('AA', '2024-03-10 02:30:00', '2024-03-10 03:40:00', 5, 60, 1),"
             "('AA', '2024-11-03 01:30:00', '2024-11-03 01:45:00 ', 5, 60, 1)");
  // Success here also shows that the trailing space in the second end time is accepted.
  auto answer = get_live_motion_events(*state, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text;
  const Json events = Json::parse(dump_json(*answer));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["startAtMs"], 1710055800000);  // 2024-03-10 07:30:00 UTC
  EXPECT_EQ(events[0]["endAtMs"], 1710056400000);    // 2024-03-10 07:40:00 UTC
  EXPECT_EQ(events[1]["startAtMs"], 1730611800000);  // 2024-11-03 05:30:00 UTC
  EXPECT_EQ(events[1]["dateKey"], "2024-11-03");

  // The "T" between date and time is not accepted, and one such end time fails the answer for the
  // good events too.
  add_events(*state, "('BB', '2024-12-01 10:00:00', '2024-12-01T10:05:00', 5, 60, 1)");
  EXPECT_EQ(get_live_motion_events(*state, std::nullopt, std::nullopt).error().text,
            "事件结束时间解析失败：2024-12-01T10:05:00");
  // This row is bad as well, but it starts after BB's, so the error still quotes BB's end time:
  // the first bad row in start order is reported.
  add_events(*state, "('CC', '2024-12-31 24:00:00', '2025-01-01 00:05:00', 5, 60, 1)");
  EXPECT_EQ(get_live_motion_events(*state, std::nullopt, std::nullopt).error().text,
            "事件结束时间解析失败：2024-12-01T10:05:00");
  {
    // The inner block releases the lock before the next query needs it. With BB gone, CC's start
    // time is the first that fails.
    auto conn = state->conn.lock();
    exec_or_die(**conn, "DELETE FROM pelmora_motion_events WHERE device_id = 'BB'");
  }
  EXPECT_EQ(get_live_motion_events(*state, std::nullopt, std::nullopt).error().text,
            "事件开始时间解析失败：2024-12-31 24:00:00");
}

TEST(MotionEventsQueryTimes, NoMatchAnswersEmptyWithoutParsingAndReadFailuresWin) {
  auto state = testing::memory_live_state();
  // The event is open, so the query leaves it out and its unreadable times cause no error.
  add_events(*state, "('AA', 'garbage', 'garbage', 1, 60, 0)");
  EXPECT_EQ(dump_json(*get_live_motion_events(*state, std::nullopt, std::nullopt)), "[]");
  // A bad time on the first row, then a row that cannot be read (a blob id): the read failure wins.
  add_events(*state, "('BB', '2024-01-01 25:00:00', '2024-01-01 10:00:00', 1, 60, 1),"
                     "(X'4242', '2024-01-02 10:00:00', '2024-01-02 10:05:00', 1, 60, 1)");
  EXPECT_EQ(summary(get_live_motion_events(*state, std::nullopt, std::nullopt)),
            "error: Invalid column type Blob at index: 0, name: device_id");
  // In SQLite a blob never equals a text, so the filter drops the blob row and the bad time of BB
  // comes to light.
  EXPECT_EQ(summary(get_live_motion_events(*state, std::vector<std::string>{"BB"}, std::nullopt)),
            "error: 事件开始时间解析失败：2024-01-01 25:00:00");
  state->conn.lock()->poison();
  EXPECT_EQ(get_live_motion_events(*state, std::nullopt, std::nullopt).error().text,
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace collector::db
