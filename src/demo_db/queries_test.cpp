/*
 * Checks the demo queries by comparing their JSON text with literal strings, so field order and
 * number format count as well as values. The fixture gives a test its own in-memory state; a test
 * fills it with SQL, calls the queries through short helpers, and reads back either JSON or an
 * "error: " text. Helpers and queries take the connection lock for themselves, so a test must not
 * hold it while calling them.
 */
#include "demo_db/queries.h"

#include <gtest/gtest.h>

#include "db/test_support.h"
#include "demo_db/dataset.h"
#include "demo_db/test_support.h"

namespace collector::demo_db {
namespace {

using db::testing::exec_or_die;

// Exact values are pinned, not just the range, so that a changed hash shows up. "abc" lands on the
// lower bound, -85.
TEST(DemoRssi, IsAFixedHashOfTheIdBetweenMinus85AndMinus45) {
  const struct {
    const char* id;
    std::int64_t rssi;
  } cases[] = {{"", -45}, {"abc", -85}, {"demo-device-01", -68}};
  for (const auto& c : cases) EXPECT_EQ(demo_rssi(c.id), c.rssi) << c.id;
}

class DemoQueries : public ::testing::Test {
 protected:
  // Releases the lock on return, so that the queries called next can take it. A failed ASSERT here
  // only leaves this function; the test itself goes on.
  void fill(const char* statements) {
    auto conn = state_->conn.lock();
    ASSERT_TRUE(conn);
    exec_or_die(**conn, statements);
  }
  std::string table() { return answer(demo_device_table_rows(*state_)); }
  std::string catalog() { return answer(demo_list_devices(*state_)); }
  std::string chart(const db::DeviceIds& ids = std::nullopt) { return answer(demo_chart_series(*state_, ids)); }

  template <class T>
  static std::string answer(const Result<T>& result) {
    return result ? dump_json(Json(*result)) : "error: " + result.error().text;
  }

  // Stored times carry no zone, and the chart's expected milliseconds hold for UTC only. Declared
  // before state_, so it is in place before the state is built.
  db::testing::ScopedTimeZone zone_{"UTC"};
  std::unique_ptr<db::DemoDbState> state_ = testing::memory_demo_state();
};

TEST_F(DemoQueries, AnEmptyDemoDatabaseAnswersEmptyLists) {
  EXPECT_EQ(table(), "[]");
  EXPECT_EQ(catalog(), "[]");
  EXPECT_EQ(chart(), "[]");
  EXPECT_EQ(chart(std::vector<std::string>{"X"}), "[]");
  EXPECT_EQ(demo_clear_samples(*state_), 0u);
}

TEST_F(DemoQueries, TableShowsEachDevicesLatestSampleWithItsSignalStrength) {
  fill("INSERT INTO demo_device_profiles VALUES ('B', 'Same', 'x'), ('C', 'Same', 'x');"
       "INSERT INTO demo_device_samples (device_id, incremental, today_count, synced, speed, recorded_at) VALUES "
       "('C', 1, 1, 0, 0.5, '2024-03-02 10:00:00'), ('A', 2, 2, 1, 2, '2024-03-01 09:00:00'),"
       "('C', 3, 4, 1, 1.5, '2024-03-01 08:00:00'), ('B', 4, 4, 0, 0, '2024-03-01 07:00:00');");
  // C's latest is the one stored last, although its time is earlier; A has no profile.
  EXPECT_EQ(table(),
            "[" R"({"id":"A","name":"A","incremental":2,"todayCount":2,"updatedAt":"2024-03-01 09:00:00",)"
            R"("synced":true,"speed":2.0,"rssi":)" + std::to_string(demo_rssi("A")) + "}," +
                R"({"id":"B","name":"Same","incremental":4,"todayCount":4,"updatedAt":"2024-03-01 07:00:00",)"
                R"("synced":false,"speed":0.0,"rssi":)" + std::to_string(demo_rssi("B")) + "}," +
                R"({"id":"C","name":"Same","incremental":3,"todayCount":4,"updatedAt":"2024-03-01 08:00:00",)"
                R"("synced":true,"speed":1.5,"rssi":)" + std::to_string(demo_rssi("C")) + "}]");
  // By name, then id: two devices named alike come in id order.
  EXPECT_EQ(catalog(), R"([{"deviceId":"A","name":"A"},{"deviceId":"B","name":"Same"},{"deviceId":"C","name":"Same"}])");
}

TEST_F(DemoQueries, ChartPassesIncrementsUnchangedAndCapsTheDayIndexAtTwo) {
  // The base day is 2024-03-01, so the four rows lie 0, 1, 2 and 4 days after it; the last is
  // capped to dayIndex 2. A's -5 must come out as -5.
  fill("INSERT INTO demo_device_profiles VALUES ('B', 'Bravo', 'x');"
       "INSERT INTO demo_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
       "('A', 5, 5, '2024-03-01 10:00:00'), ('A', -5, 0, '2024-03-02 10:00:00'),"
       "('B', 7, 7, '2024-03-03 00:00:00'), ('B', 8, 15, '2024-03-05 23:59:59');");
  const std::string a =
      R"({"deviceId":"A","name":"A","samples":[)"
      R"({"capturedAtMs":1709287200000,"dateKey":"2024-03-01","dayIndex":0,"laps":5},)"
      R"({"capturedAtMs":1709373600000,"dateKey":"2024-03-02","dayIndex":1,"laps":-5}]})";
  const std::string b =
      R"({"deviceId":"B","name":"Bravo","samples":[)"
      R"({"capturedAtMs":1709424000000,"dateKey":"2024-03-03","dayIndex":2,"laps":7},)"
      R"({"capturedAtMs":1709683199000,"dateKey":"2024-03-05","dayIndex":2,"laps":8}]})";
  EXPECT_EQ(chart(), "[" + a + "," + b + "]");
  // An empty id list means no filter, the same as std::nullopt, not a filter that matches nothing.
  EXPECT_EQ(chart(std::vector<std::string>{}), chart());
  // The base day stays the earliest of the whole table, whatever the filter.
  EXPECT_EQ(chart(std::vector<std::string>{"B", "nobody"}), "[" + b + "]");
  EXPECT_EQ(chart(std::vector<std::string>{"nobody"}), "[]");
}

TEST_F(DemoQueries, ChartRejectsStoredTimesThatDoNotParse) {
  // One bad time fails the whole answer, though A's row is good: the 'T' between date and time is
  // what the parser refuses.
  fill("INSERT INTO demo_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
       "('A', 1, 1, '2024-03-01 10:00:00'), ('B', 1, 1, '2024-03-01T11:00:00')");
  EXPECT_EQ(chart(), "error: 时间解析失败 (2024-03-01T11:00:00): input contains invalid characters");
  // Without leading zeros the earliest time's first ten bytes are no day.
  fill("DELETE FROM demo_device_samples; INSERT INTO demo_device_samples (device_id, incremental, today_count, "
       "recorded_at) VALUES ('C', 1, 1, '2024-3-1 08:00:00')");
  // The first ten bytes are "2024-3-1 0", so the error is the one for the base day, not the one
  // for a stored time.
  EXPECT_EQ(chart(), "error: 演示库起始日解析失败。");
}

TEST_F(DemoQueries, ClearingEmptiesTableCatalogAndChartButKeepsTheProfiles) {
  ASSERT_TRUE(demo_ensure_dataset(*state_));
  auto devices = demo_list_devices(*state_);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 10u);
  EXPECT_EQ(dump_json(Json(devices->front())), R"({"deviceId":"demo-device-01","name":"演示设备 #01"})");
  // The return value counts the deleted sample rows.
  EXPECT_EQ(demo_clear_samples(*state_), 2770u);
  EXPECT_EQ(table(), "[]");
  EXPECT_EQ(catalog(), "[]");
  EXPECT_EQ(chart(), "[]");
  auto conn = state_->conn.lock();
  ASSERT_TRUE(conn);
  EXPECT_EQ(db::testing::rows(**conn, "SELECT COUNT(*) FROM demo_device_profiles"), "10");
}

TEST_F(DemoQueries, APoisonedLockFailsEveryQuery) {
  // The guard is a temporary, gone at the end of this statement, so the queries below meet a
  // poisoned lock rather than a held one.
  state_->conn.lock()->poison();
  for (const std::string& answer : {table(), catalog(), chart()})
    EXPECT_EQ(answer, "error: poisoned lock: another task failed inside");
  EXPECT_FALSE(demo_clear_samples(*state_));
}

}  // namespace
}  // namespace collector::demo_db
