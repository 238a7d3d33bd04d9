/*
 * Checks on an in-memory database that clearing removes the collected rows, spares names and
 * markers, and takes nothing away when one of its statements fails.
 */
#include "db/clear.h"

#include <gtest/gtest.h>

#include "db/profiles.h"
#include "db/schema.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::rows;

// Five rows are deleted in all, three samples, one event and one hidden entry, yet the answer is 3
// because only samples count. An already empty database answers 0 and is no error.
TEST(ClearAllDevices, DeletesCollectedDataKeepsNamesAndMarkersAndCountsSamples) {
  auto state = testing::memory_live_state();
  EXPECT_EQ(clear_all_devices(*state), 0u);
  ASSERT_TRUE(upsert_device_profile(*state, "AA", "Alpha"));
  ASSERT_TRUE((*state->conn.lock())->exec(
      "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
      "('AA', 1, 1, '2024-03-01 22:00:00'), ('AA', 0, 1, '2024-03-01 22:01:00'), ('BB', 2, 2, '2024-03-01 22:01:00');"
      "INSERT INTO pelmora_device_list_hidden VALUES ('BB', 'x');"
      "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, created_at, updated_at) VALUES "
      "('AA', 'a', 'b', 1, 'x', 'x');"
      "INSERT INTO pelmora_app_meta VALUES ('motion_events_backfill_v1', 'done', 'x');"));
  EXPECT_EQ(clear_all_devices(*state), 3u);
  auto conn = state->conn.lock();
  EXPECT_EQ(rows(**conn,
                 "SELECT (SELECT COUNT(*) FROM pelmora_device_samples), (SELECT COUNT(*) FROM pelmora_motion_events), "
                 "(SELECT COUNT(*) FROM pelmora_device_list_hidden), (SELECT COUNT(*) FROM pelmora_device_profiles), "
                 "(SELECT COUNT(*) FROM pelmora_app_meta)"),
            "0|0|0|1|1");
}

// The samples and events are deleted before the missing table stops the third statement, so the
// sample found afterwards shows that the earlier deletions were rolled back.
TEST(ClearAllDevices, AFailureLeavesEveryTableAsItWas) {
  auto state = testing::memory_live_state();
  {
    // The guard ends with this block, since clear_all_devices takes the same lock.
    auto conn = state->conn.lock();
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
        "('AA', 1, 1, '2024-03-01 22:00:00');"
        "DROP TABLE pelmora_device_list_hidden;"));  // the third statement will fail
  }
  EXPECT_EQ(clear_all_devices(*state).error().text, "no such table: pelmora_device_list_hidden");
  auto conn = state->conn.lock();
  EXPECT_EQ(rows(**conn, "SELECT COUNT(*) FROM pelmora_device_samples"), "1");
}

}  // namespace
}  // namespace collector::db
