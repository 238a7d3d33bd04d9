/*
 * Exercises the one-time rebuild of motion events, and the check that precedes it, on in-memory
 * databases. The tests fill the tables with plain SQL or the append, call the two commands, and
 * compare the stored events and the marker as text. Triggers that raise an error stand in for a
 * database that refuses writes. No state passes from one test to another, but within a test the
 * order counts, because a set marker turns later calls into no-ops.
 */
#include "db/motion_backfill.h"

#include <gtest/gtest.h>

#include <random>

#include "common/local_time.h"
#include "db/append.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::kEvents;
using testing::rows;

// The key must match the one the rebuild writes. A missing row reads as an empty text, which is
// how the tests recognise an unset marker.
constexpr const char* kMarker = "SELECT value FROM pelmora_app_meta WHERE key = 'motion_events_backfill_v1'";

// The lock is a temporary that ends with this statement, so it is free again when the commands
// under test take it.
std::string run(DbState& state, const char* sql) { return rows(**state.conn.lock(), sql); }
// ASSERT_TRUE returns only from this helper: after a failed statement the calling test still runs
// on, with the failure recorded.
void exec(DbState& state, const std::string& sql) { ASSERT_TRUE((*state.conn.lock())->exec(sql)); }

// Makes one sample per increment, a minute apart from 22:00, so {3, 0} gives 3 at 22:00 and 0 at
// 22:01. The minute is a single digit in the text, so pass one to ten increments.
std::string samples_sql(const char* device, std::initializer_list<int> increments) {
  std::string sql = "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES ";
  int minute = 0;
  for (int inc : increments) {
    if (minute > 0) sql += ", ";
    sql += std::string("('") + device + "', " + std::to_string(inc) + ", 0, '2024-03-01 22:0" + std::to_string(minute++) +
           ":00')";
  }
  return sql;
}

TEST(MotionBackfill, TheWorkedExampleGivesAClosedAndAnOpenEventOnce) {
  auto state = testing::memory_live_state();
  exec(*state, samples_sql("AA", {0, 3, 2, 0, 0, 5}));
  // Events that the append made before are replaced, open ones included.
  exec(*state,
       "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, closed, created_at, updated_at) "
       "VALUES ('AA', '2024-03-01 22:01:00', '2024-03-01 22:01:00', 3, 0, 'x', 'x')");
  // The check goes by the marker and the samples, so an event already made by the append does not
  // count as a rebuild.
  EXPECT_EQ(Json(*motion_backfill_check_needed(*state)).dump(), R"({"initialized":false,"shouldRun":true})");

  auto result = motion_backfill_if_needed(*state);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(Json(*result).dump(), R"({"performed":true,"importedEvents":2})");
  // The 0 at 22:00 has no bout to close. The 3 at 22:01 opens one, the 2 at 22:02 brings it to 5
  // laps from 2 samples, and the 0 at 22:03 closes it there, hence 120 seconds. The next 0 is
  // ignored. The 5 at 22:05 is still open when the samples run out, so it ends where it starts.
  EXPECT_EQ(run(*state, kEvents),
            "AA|2024-03-01 22:01:00|2024-03-01 22:03:00|5|120|2|1|backfill\n"
            "AA|2024-03-01 22:05:00|2024-03-01 22:05:00|5|0|1|0|backfill");
  EXPECT_EQ(run(*state, kMarker), "done");

  const std::string events = run(*state, "SELECT * FROM pelmora_motion_events");
  EXPECT_EQ(Json(*motion_backfill_if_needed(*state)).dump(), R"({"performed":false,"importedEvents":0})");
  EXPECT_EQ(run(*state, "SELECT * FROM pelmora_motion_events"), events);
  EXPECT_EQ(Json(*motion_backfill_check_needed(*state)).dump(), R"({"initialized":true,"shouldRun":false})");
}

// The check itself sets the marker here. Samples stored afterwards do not bring the rebuild back,
// although {3, 0} would make an event.
TEST(MotionBackfill, TheCheckMarksADatabaseWithoutSamplesDone) {
  auto state = testing::memory_live_state();
  EXPECT_EQ(Json(*motion_backfill_check_needed(*state)).dump(), R"({"initialized":true,"shouldRun":false})");
  EXPECT_EQ(run(*state, kMarker), "done");
  exec(*state, samples_sql("AA", {3, 0}));
  EXPECT_FALSE(motion_backfill_if_needed(*state)->performed);
}

// The marker is compared without trimming or case folding. The rebuild then overwrites the odd
// value in its existing row.
TEST(MotionBackfill, OnlyTheExactMarkerCountsAsDone) {
  for (const char* value : {"Done", " done", "done ", "yes"}) {
    auto state = testing::memory_live_state();
    exec(*state, samples_sql("AA", {1}));
    exec(*state, std::string("INSERT INTO pelmora_app_meta VALUES ('motion_events_backfill_v1', '") + value + "', 'x')");
    EXPECT_TRUE(motion_backfill_check_needed(*state)->should_run) << value;
    EXPECT_TRUE(motion_backfill_if_needed(*state)->performed) << value;
    EXPECT_EQ(run(*state, kMarker), "done");
  }
}

// ' AA ' and 'AA' are one device after trimming, and the padded id sorts first, so its sample
// opens the bout. The zero with a blank time is skipped and does not close it; the one at 22:02
// does. Its "T" form is kept as the end text but gives 0 seconds instead of 120.
TEST(MotionBackfill, BlankIdsAndTimesTakeNoPartAndUnreadableTimesLastZeroSeconds) {
  auto state = testing::memory_live_state();
  exec(*state,
       "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
       "(' AA ', 2, 0, '2024-03-01 22:00:00'), ('  ', 5, 0, '2024-03-01 22:00:30'), ('  ', 0, 0, '2024-03-01 22:00:40'), "
       "('AA', 0, 0, '  '), ('AA', 0, 0, '2024-03-01T22:02:00'), ('BB', 4, 0, '')");
  auto result = motion_backfill_if_needed(*state);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->imported_events, 1u);
  EXPECT_EQ(run(*state, kEvents), "AA|2024-03-01 22:00:00|2024-03-01T22:02:00|2|0|1|1|backfill");
}

// The increments {3, 0, 2, 0} make two closed events, so the trigger lets the first insert through
// and refuses the second, after the old events were deleted.
TEST(MotionBackfill, AFailedRebuildKeepsTheOldEventsAndLeavesTheMarkerUnset) {
  auto state = testing::memory_live_state();
  exec(*state, samples_sql("AA", {3, 0, 2, 0}));
  exec(*state,
       "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, created_at, updated_at) "
       "VALUES ('AA', 'old', 'old', 9, 'x', 'x');"
       "CREATE TRIGGER refuse_second AFTER INSERT ON pelmora_motion_events "
       "WHEN (SELECT COUNT(*) FROM pelmora_motion_events WHERE source = 'backfill') > 1 "
       "BEGIN SELECT RAISE(ABORT, 'test trigger refused the event'); END;");
  auto result = motion_backfill_if_needed(*state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "test trigger refused the event");
  // ABORT undoes only the refused insert. The old event is back, and the first new one gone,
  // because the whole transaction was rolled back.
  EXPECT_EQ(run(*state, "SELECT device_id, start_at, laps_sum FROM pelmora_motion_events"), "AA|old|9");
  EXPECT_EQ(run(*state, kMarker), "");
  EXPECT_TRUE(motion_backfill_check_needed(*state)->should_run);
}

// The check is what the page shows its rebuild over, which holds the whole page: a database that
// takes no writes has nothing due, so the page stays usable; the mark waits for a later start.
TEST(MotionBackfill, AMarkThatCannotBeWrittenLeavesNothingDue) {
  // Without samples the check tries to set the marker directly, and the refusal becomes "nothing
  // due" instead of an error.
  auto state = testing::memory_live_state();
  exec(*state, "CREATE TRIGGER refuse BEFORE INSERT ON pelmora_app_meta BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  EXPECT_EQ(Json(*motion_backfill_check_needed(*state)).dump(), R"({"initialized":false,"shouldRun":false})");
  // With samples, the rebuild would be due, but it could not store its events or its mark.
  exec(*state, samples_sql("AA", {3, 4}));
  // Now the refusal comes from the trial write that the check makes when samples exist.
  EXPECT_EQ(Json(*motion_backfill_check_needed(*state)).dump(), R"({"initialized":false,"shouldRun":false})");
  EXPECT_EQ(run(*state, kMarker), "");
  exec(*state, "DROP TRIGGER refuse");
  EXPECT_EQ(Json(*motion_backfill_check_needed(*state)).dump(), R"({"initialized":false,"shouldRun":true})");
  EXPECT_EQ(run(*state, kMarker), "") << "the probe's write was rolled back";
}

// Unlike a refused write, a failed lock is passed on as an error by the check as well.
TEST(MotionBackfill, APoisonedLockIsReported) {
  auto state = testing::memory_live_state();
  state->conn.lock()->poison();
  EXPECT_EQ(motion_backfill_check_needed(*state).error().text, "poisoned lock: another task failed inside");
  EXPECT_EQ(motion_backfill_if_needed(*state).error().text, "poisoned lock: another task failed inside");
}

// The append and the rebuild follow one rule: random sample streams sent tick by tick in random
// batches give the same events as one rebuild of the stored samples.
TEST(MotionBackfill, RebuildingGivesTheEventsThatTheAppendsMade) {
  // Source and write times are left out because the two ways may differ there. The sorting hides
  // the insertion order: the rebuild goes device by device, the appends batch by batch.
  constexpr const char* kComparable =
      "SELECT device_id, start_at, end_at, laps_sum, duration_sec, sample_count, closed FROM pelmora_motion_events "
      "ORDER BY device_id, start_at";
  // The fixed seed repeats the same streams on every run, so a failing round can be reproduced.
  std::mt19937 random(20240301);
  for (int round = 0; round < 20; ++round) {
    auto state = testing::memory_live_state();
    const int devices = 1 + static_cast<int>(random() % 4);
    std::vector<DeviceSampleRow> batch;
    std::int64_t minute = 0;
    // Steps of 1 to 3 minutes keep the times strictly rising. The last tick is at most 199 * 3 =
    // 597 minutes in, so a round stays within one day.
    for (int tick = 0; tick < 200; ++tick, minute += 1 + static_cast<std::int64_t>(random() % 3)) {
      const std::string at = format_local_datetime(
          LocalDateTime{2024, 3, 1 + static_cast<int>(minute / 1440), static_cast<int>(minute / 60 % 24),
                        static_cast<int>(minute % 60), 0});
      for (int d = 0; d < devices; ++d) {
        // A missing sample is not a zero: it leaves an open bout open.
        if (random() % 5 == 0) continue;  // a device missing from this tick
        const int pick = static_cast<int>(random() % 10);
        // Zeros and -1 both end a bout, and come up often enough to give many short ones.
        const std::int64_t inc = pick < 4 ? 0 : pick == 4 ? -1 : static_cast<std::int64_t>(random() % 40);
        batch.push_back(DeviceSampleRow{"D" + std::to_string(d), inc, 0, false, 1.0, at});
      }
      // Sending on about every third tick lets a batch hold several ticks and a bout span several
      // batches. The last tick sends what is left, so both sides see the same samples.
      if (random() % 3 == 0 || tick == 199) {
        ASSERT_TRUE(append_device_samples(*state, batch));
        batch.clear();
      }
    }
    const std::string appended = run(*state, kComparable);
    // The rebuild deletes the appended events first, so the match below cannot come from
    // leftovers.
    ASSERT_TRUE(motion_backfill_if_needed(*state)->performed);
    EXPECT_EQ(run(*state, kComparable), appended) << "round " << round;
    EXPECT_EQ(run(*state, "SELECT DISTINCT source FROM pelmora_motion_events"), appended.empty() ? "" : "backfill");
  }
}

}  // namespace
}  // namespace collector::db
