/*
 * Runs the demo generator against in-memory databases, mostly with a clock pinned to a chosen
 * local time, then compares the stored rows as structs or as dumped text. The tests cover the
 * shape and repeatability of the data, the call that finds rows already there, days around a clock
 * change, and failures that must leave the old rows in place. A pinned clock is built from wall
 * time in the zone in force, so a test that needs another zone sets it before building its clock.
 */
#include "demo_db/dataset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "db/test_support.h"
#include "demo_db/generator.h"
#include "demo_db/test_support.h"
#include "demo_db/texts.h"

namespace collector::demo_db {
namespace {

using db::testing::rows;
using db::testing::ScopedTimeZone;

// Ties the tests to the generator's present output: a change there that adds or drops a sample
// must change this number, and with it the 2770, 2491 or 279 written out below.
constexpr std::size_t kReferenceRows = 2770;

// A clock standing at the given local wall time of the zone in force.
ManualClock clock_at(const char* local) {
  const auto wall = parse_local_datetime(local);
  EXPECT_TRUE(wall);
  const auto resolved = resolve_local_time(*wall);
  return ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(resolved.epoch_seconds)));
}

struct StoredSample {
  std::string device_id;
  std::int64_t incremental;
  std::int64_t today_count;
  std::int64_t synced;
  double speed;
  std::string recorded_at;
};

std::vector<StoredSample> stored_samples(db::DemoDbState& state) {
  auto conn = state.conn.lock();
  EXPECT_TRUE(conn);
  auto stmt = (*conn)->prepare(
      "SELECT device_id, incremental, today_count, synced, speed, recorded_at FROM demo_device_samples "
      "ORDER BY sample_id");
  EXPECT_TRUE(stmt);
  std::vector<StoredSample> out;
  // A read error ends the loop just as the last row does, so a cut-off result shows only if the
  // caller checks the size.
  while (stmt->step().value_or(false)) {
    out.push_back({*stmt->column_text(0), *stmt->column_int64(1), *stmt->column_int64(2), *stmt->column_int64(3),
                   *stmt->column_double(4), *stmt->column_text(5)});
  }
  return out;
}

std::string dump(db::DemoDbState& state, const char* query) {
  auto conn = state.conn.lock();
  EXPECT_TRUE(conn);
  return rows(**conn, query);
}

// The temporary guard lives to the end of the full expression, so the lock is held while the SQL
// runs and released before the next helper takes it.
void exec(db::DemoDbState& state, const char* statements) { db::testing::exec_or_die(**state.conn.lock(), statements); }

class DemoDataset : public ::testing::Test {
 protected:
  // Declared before the state, so the zone is set first and restored last. This zone has no clock
  // change around the dates the tests use with it, which makes their midnights unique.
  ScopedTimeZone zone_{"Asia/Shanghai"};
  std::unique_ptr<db::DemoDbState> state_ = testing::memory_demo_state();
};

TEST_F(DemoDataset, FreshGenerationHasTenDevicesOverThreeDaysWithinTheModelsRanges) {
  const ManualClock clock = clock_at("2024-05-10 15:30:00");
  auto result = generate_demo_dataset(*state_, clock);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, (DemoDatasetResult{true, kReferenceRows, 10}));
  EXPECT_EQ(Json(*result).dump(), R"({"created":true,"rows":2770,"devices":10})");

  EXPECT_EQ(dump(*state_, "SELECT COUNT(*), MIN(device_id), MAX(device_id), MIN(name), MAX(name), "
                          "MIN(updated_at), MAX(updated_at) FROM demo_device_profiles"),
            "10|demo-device-01|demo-device-10|演示设备 #01|演示设备 #10|2024-05-10 15:30:00|2024-05-10 15:30:00");

  const auto samples = stored_samples(*state_);
  ASSERT_EQ(samples.size(), kReferenceRows);
  // Per device and day: how many night (before 04:00) and daytime samples.
  std::map<std::string, std::map<std::string, std::pair<int, int>>> per_day;
  // Points into samples, which is const and never resized, so the addresses stay valid.
  std::map<std::string, const StoredSample*> previous;
  for (const StoredSample& s : samples) {
    SCOPED_TRACE(s.device_id + " " + s.recorded_at);
    const std::string day = s.recorded_at.substr(0, 10);
    const std::string time = s.recorded_at.substr(11);
    ASSERT_TRUE(day == "2024-05-08" || day == "2024-05-09" || day == "2024-05-10");
    // Fixed-width times compare as text in the order of the clock.
    const bool night = time < "04:00:00";
    auto& counts = per_day[s.device_id][day];
    if (night) {
      EXPECT_EQ(counts.second, 0) << "a night sample after a daytime one";
      EXPECT_TRUE(s.incremental >= 6 && s.incremental <= 380);
      ++counts.first;
    } else {
      EXPECT_GE(time, "04:00:01");
      EXPECT_LE(time, "23:59:48");
      EXPECT_TRUE(s.incremental >= 4 && s.incremental <= 168);
      ++counts.second;
    }
    EXPECT_EQ(s.synced, 1);
    EXPECT_EQ(s.speed, static_cast<double>(s.incremental));
    // Indexing creates a null entry for a device seen for the first time, which skips the
    // comparison with an earlier sample.
    if (const StoredSample* before = previous[s.device_id]) {
      EXPECT_GE(s.recorded_at, before->recorded_at);
      if (before->recorded_at.substr(0, 10) == day) {
        EXPECT_EQ(s.today_count, before->today_count + s.incremental);
      } else {
        // Not reset at midnight: the end-of-day addition of 41 ... 350 laps comes on top.
        const std::int64_t added = s.today_count - s.incremental - before->today_count;
        // With 5000 at the end of one day and 5300 after a first sample of 100 on the next, added
        // is 200.
        EXPECT_TRUE(added >= 41 && added <= 350) << added;
      }
    }
    previous[s.device_id] = &s;
  }
  ASSERT_EQ(per_day.size(), 10u);
  for (const auto& [device, days] : per_day) {
    ASSERT_EQ(days.size(), 3u) << device;
    for (const auto& [day, counts] : days) {
      EXPECT_TRUE(counts.first >= 48 && counts.first <= 96) << device << " " << day << " " << counts.first;
      EXPECT_TRUE(counts.second >= 4 && counts.second <= 13) << device << " " << day << " " << counts.second;
    }
  }
}

TEST_F(DemoDataset, GenerationIsTheSameEveryTimeApartFromTheDates) {
  // Separate states are needed, because a second call on a filled one would write nothing and the
  // comparison would prove nothing.
  auto same_day = testing::memory_demo_state();
  auto next_day = testing::memory_demo_state();
  ASSERT_TRUE(generate_demo_dataset(*state_, clock_at("2024-05-10 15:30:00")));
  ASSERT_TRUE(generate_demo_dataset(*same_day, clock_at("2024-05-10 15:30:00")));
  ASSERT_TRUE(generate_demo_dataset(*next_day, clock_at("2024-05-11 09:00:00")));

  const char* everything = "SELECT * FROM demo_device_samples ORDER BY sample_id";
  EXPECT_EQ(dump(*state_, everything), dump(*same_day, everything));
  // A day later: one day further on, every other value alike.
  const char* shifted_back =
      "SELECT sample_id, device_id, incremental, today_count, synced, speed, "
      "datetime(recorded_at, '-1 day') FROM demo_device_samples ORDER BY sample_id";
  const char* as_stored =
      "SELECT sample_id, device_id, incremental, today_count, synced, speed, recorded_at "
      "FROM demo_device_samples ORDER BY sample_id";
  // SQLite's datetime prints the same layout as the stored text, so the two dumps can be compared
  // byte for byte.
  EXPECT_EQ(dump(*next_day, shifted_back), dump(*state_, as_stored));
}

TEST_F(DemoDataset, ASecondCallAnswersTheExistingRowCountAndWritesNothing) {
  ASSERT_TRUE(generate_demo_dataset(*state_, clock_at("2024-05-10 15:30:00")));
  // Removing one device's 279 rows makes the stored count differ from a full set: 2770 - 279 =
  // 2491. An answer of 2770 would show that the existing rows were not what was counted.
  exec(*state_, "DELETE FROM demo_device_samples WHERE device_id = 'demo-device-03'");
  const std::string before = dump(*state_, "SELECT * FROM demo_device_samples") +
                             dump(*state_, "SELECT * FROM demo_device_profiles");
  // The later date would show up in the dump if anything were regenerated.
  auto again = generate_demo_dataset(*state_, clock_at("2024-05-12 10:00:00"));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, (DemoDatasetResult{false, kReferenceRows - 279, 10}));
  EXPECT_EQ(Json(*again).dump(), R"({"created":false,"rows":2491,"devices":10})");
  EXPECT_EQ(dump(*state_, "SELECT * FROM demo_device_samples") + dump(*state_, "SELECT * FROM demo_device_profiles"),
            before);
}

TEST_F(DemoDataset, ProfilesWithoutSamplesAreReplaced) {
  exec(*state_, "INSERT INTO demo_device_profiles VALUES ('old', 'Old', '2020-01-01 00:00:00')");
  ASSERT_TRUE(generate_demo_dataset(*state_, clock_at("2024-05-10 15:30:00")));
  // Each comparison yields 1 or 0, so the sum counts the leftover profiles.
  EXPECT_EQ(dump(*state_, "SELECT COUNT(*), SUM(device_id = 'old') FROM demo_device_profiles"), "10|0");
}

TEST_F(DemoDataset, DaysFollowInFixedStepsFromTheFirstMidnight) {
  // Clocks go forward at midnight on 2024-03-10 in this zone. Day 1 starts 86,400 s after the
  // first midnight, which reads 01:00 on a skipped midnight, and so does day 2.
  ScopedTimeZone zone("EST5EDT,M3.2.0/0,M11.1.0/1");
  ASSERT_TRUE(generate_demo_dataset(*state_, clock_at("2024-03-11 12:00:00")));
  // Device 01 has a sample 0.52 s after the start of each of its days.
  const auto stored = stored_samples(*state_);
  const auto model = demo_device_samples(0);
  std::vector<std::string> day_starts;
  for (std::size_t k = 0; k < model.size(); ++k) {
    if (k == 0 || model[k].day != model[k - 1].day) {
      // 520 / 1000 is 0 in whole seconds, so the stored text shows the day's start itself.
      ASSERT_EQ(model[k].offset_ms, 520);
      // Device 0 is written first, so its k-th generated sample is also the k-th stored row.
      day_starts.push_back(stored[k].recorded_at);
    }
  }
  EXPECT_EQ(day_starts, (std::vector<std::string>{"2024-03-09 00:00:00", "2024-03-10 01:00:00", "2024-03-11 01:00:00"}));
}

TEST_F(DemoDataset, AFirstMidnightThatAClockChangeSkipsOrRepeatsFailsAndKeepsTheTables) {
  ScopedTimeZone zone("EST5EDT,M3.2.0/0,M11.1.0/1");
  exec(*state_, "INSERT INTO demo_device_profiles VALUES ('old', 'Old', '2020-01-01 00:00:00')");
  // 2024-03-10 has no midnight; 2024-11-03 has two.
  for (const char* now : {"2024-03-12 12:00:00", "2024-11-05 08:00:00"}) {
    SCOPED_TRACE(now);
    auto result = generate_demo_dataset(*state_, clock_at(now));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, texts::kMidnightUnresolved);
    // The deletes have already run when the midnight is refused, so the old profile survives only
    // through the rollback.
    EXPECT_EQ(dump(*state_, "SELECT device_id FROM demo_device_profiles"), "old");
    EXPECT_EQ(dump(*state_, "SELECT COUNT(*) FROM demo_device_samples"), "0");
  }
  // A day later the first midnight is an ordinary one.
  EXPECT_TRUE(generate_demo_dataset(*state_, clock_at("2024-03-13 12:00:00")));
}

TEST_F(DemoDataset, ADatabaseErrorHalfwayRollsEverythingBack) {
  // RAISE(ABORT) undoes the failing insert alone and leaves the transaction open with devices 01
  // to 04 in it, so the empty table checked below depends on the transaction being rolled back as
  // a whole.
  exec(*state_,
       "INSERT INTO demo_device_profiles VALUES ('old', 'Old', '2020-01-01 00:00:00');"
       "CREATE TRIGGER refuse BEFORE INSERT ON demo_device_samples WHEN NEW.device_id = 'demo-device-05' "
       "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto result = generate_demo_dataset(*state_, clock_at("2024-05-10 15:30:00"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "disk says no");
  EXPECT_EQ(dump(*state_, "SELECT device_id FROM demo_device_profiles"), "old");
  EXPECT_EQ(dump(*state_, "SELECT COUNT(*) FROM demo_device_samples"), "0");
  // The connection is usable afterwards: no transaction was left open.
  exec(*state_, "DROP TRIGGER refuse");
  EXPECT_TRUE(generate_demo_dataset(*state_, clock_at("2024-05-10 15:30:00")));
}

TEST_F(DemoDataset, APoisonedLockIsReportedAndNothingIsRead) {
  {
    // The block ends the guard's life before the next call asks for the same lock.
    auto guard = state_->conn.lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  // This entry point uses the system clock, but the lock fails before the clock is read, so the
  // result does not depend on the date.
  auto result = demo_ensure_dataset(*state_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace collector::demo_db
