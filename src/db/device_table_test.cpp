/*
 * Checks the device table, the catalog and the hidden list against in-memory databases. Sample
 * rows go in by plain SQL, then the public commands read them back; table and catalog answers are
 * mostly compared as JSON text, which pins key order and number format along with the values. Each
 * test builds its own state, so none depends on another.
 */
#include "db/device_table.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/local_time.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::exec_or_die;
using testing::rows;

// The text is read as local wall time and turned into an instant, so hiding with this clock is
// expected to store the same text again. It has to be a valid local time.
ManualClock clock_at(const char* local) {
  return ManualClock(std::chrono::system_clock::time_point(
      std::chrono::seconds(resolve_local_time(*parse_local_datetime(local)).epoch_seconds)));
}

std::string table_json(DbState& state) { return dump_json(Json(*get_device_table_rows(state))); }
std::string catalog_json(DbState& state) { return dump_json(Json(*list_sample_devices(state))); }

TEST(DeviceTable, EmptyDatabaseAnswersEmptyLists) {
  auto state = testing::memory_live_state();
  // With no samples the id walk yields a single NULL row, and the WHERE clause drops it.
  EXPECT_EQ(table_json(*state), "[]");
  EXPECT_EQ(catalog_json(*state), "[]");
  EXPECT_TRUE(list_hidden_device_ids(*state)->empty());
}

TEST(DeviceTable, LatestSampleIsTheOneStoredLastAndHiddenDevicesLeaveOnlyTheTable) {
  auto state = testing::memory_live_state();
  {
    // The block gives the connection back before the commands below lock it themselves.
    auto conn = state->conn.lock();
    // 1e999 is too large for a double and SQLite stores it as infinity, which must come out as a
    // null speed.
    exec_or_die(**conn,
                "INSERT INTO pelmora_device_samples (sample_id, device_id, incremental, today_count, synced, speed, "
                "recorded_at) VALUES "
                "(1, 'AA', 4, 10, 1, 4.0, '2024-03-01 10:05:00'),"
                // Stored later with an earlier time: still the latest.
                "(2, 'AA', 2, 12, 0, 0.5, '2024-03-01 09:00:00'),"
                "(3, 'BB', 7, 7, 1, 1e999, '2024-03-01 10:00:00'),"
                "(4, 'CC', 1, 1, 1, 1.0, '2024-03-01 10:00:00'),"
                "(5, ' CC', 1, 1, 1, 1.0, '2024-03-01 10:00:00');"
                "INSERT INTO pelmora_device_profiles VALUES ('AA', 'Alpha', '2024-03-01 08:00:00');");
  }
  // AA answers with sample 2 at 09:00, not sample 1 at 10:05. The id with the leading blank comes
  // first because a blank sorts before letters in byte order.
  EXPECT_EQ(table_json(*state),
            R"([{"id":" CC","name":" CC","incremental":1,"todayCount":1,"updatedAt":"2024-03-01 10:00:00","synced":true,"speed":1.0},)"
            R"({"id":"AA","name":"Alpha","incremental":2,"todayCount":12,"updatedAt":"2024-03-01 09:00:00","synced":false,"speed":0.5},)"
            R"({"id":"BB","name":"BB","incremental":7,"todayCount":7,"updatedAt":"2024-03-01 10:00:00","synced":true,"speed":null},)"
            R"({"id":"CC","name":"CC","incremental":1,"todayCount":1,"updatedAt":"2024-03-01 10:00:00","synced":true,"speed":1.0}])");

  // Hiding the trimmed id hides "CC" only, never the differently stored " CC".
  ASSERT_TRUE(hide_device_from_list(*state, "\u3000CC "));
  ASSERT_TRUE(hide_device_from_list(*state, "AA"));
  const auto table = *get_device_table_rows(*state);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].id, " CC");
  EXPECT_EQ(table[1].id, "BB");
  EXPECT_EQ(catalog_json(*state),
            R"([{"deviceId":" CC","name":" CC"},{"deviceId":"AA","name":"Alpha"},{"deviceId":"BB","name":"BB"},)"
            R"({"deviceId":"CC","name":"CC"}])");
}

TEST(DeviceTable, CatalogOrdersByNameThenIdInByteOrder) {
  auto state = testing::memory_live_state();
  {
    auto conn = state->conn.lock();
    exec_or_die(**conn,
                "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
                "('b', 0, 0, '2024-03-01 10:00:00'), ('B', 0, 0, '2024-03-01 10:00:00'),"
                "('a', 0, 0, '2024-03-01 10:00:00'), ('b', 1, 1, '2024-03-01 10:01:00'),"
                "('Z', 0, 0, '2024-03-01 10:00:00'), ('E', 0, 0, '2024-03-01 10:00:00');"
                // Same name for b and B; a profile without samples is no catalog entry.
                "INSERT INTO pelmora_device_profiles VALUES ('b', 'Wheel', 'x'), ('B', 'Wheel', 'x'),"
                "('E', '', 'x'), ('nosamples', 'Aardvark', 'x');");
  }
  // The names sort as empty, Wheel, Wheel, Z, a: upper case comes before lower case. The shared
  // name falls back to the id, B before b, and b appears once despite its two samples.
  EXPECT_EQ(catalog_json(*state),
            R"([{"deviceId":"E","name":""},{"deviceId":"B","name":"Wheel"},{"deviceId":"b","name":"Wheel"},)"
            R"({"deviceId":"Z","name":"Z"},{"deviceId":"a","name":"a"}])");
}

TEST(HiddenList, StoresTrimmedIdsOnceAndKeepsTheFirstTime) {
  auto state = testing::memory_live_state();
  ASSERT_TRUE(hide_device_from_list(*state, "  AA:BB\t", clock_at("2024-03-01 10:00:00")));
  // The same id a day later must not replace the stored 2024-03-01 time.
  ASSERT_TRUE(hide_device_from_list(*state, "AA:BB", clock_at("2024-03-02 11:00:00")));
  ASSERT_TRUE(hide_device_from_list(*state, "00:11", clock_at("2024-03-02 11:00:00")));
  // 00:11 was hidden last but comes first, as the list is ordered by id.
  EXPECT_EQ(*list_hidden_device_ids(*state), (std::vector<std::string>{"00:11", "AA:BB"}));
  {
    auto conn = state->conn.lock();
    EXPECT_EQ(rows(**conn, "SELECT * FROM pelmora_device_list_hidden ORDER BY device_id"),
              "00:11|2024-03-02 11:00:00\nAA:BB|2024-03-01 10:00:00");
  }
  ASSERT_TRUE(unhide_device_from_list(*state, " AA:BB "));
  ASSERT_TRUE(unhide_device_from_list(*state, "never-hidden"));
  EXPECT_EQ(*list_hidden_device_ids(*state), (std::vector<std::string>{"00:11"}));
}

TEST(HiddenList, BlankIdIsRefusedBeforeTheLockAndPoisonIsReported) {
  auto state = testing::memory_live_state();
  // The temporary lock ends with this statement. From here on taking the lock fails, so the error
  // text tells whether a call got as far as the lock.
  state->conn.lock()->poison();
  for (const char* blank : {"", "   ", "\u3000\t\n"}) {
    EXPECT_EQ(hide_device_from_list(*state, blank).error().text, "device id is empty");
    EXPECT_EQ(unhide_device_from_list(*state, blank).error().text, "device id is empty");
  }
  // A real id gets past the blank check and meets the failed lock; the readers have no id to check
  // first.
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(hide_device_from_list(*state, "AA").error().text, poisoned);
  EXPECT_EQ(unhide_device_from_list(*state, "AA").error().text, poisoned);
  EXPECT_EQ(list_hidden_device_ids(*state).error().text, poisoned);
  EXPECT_EQ(get_device_table_rows(*state).error().text, poisoned);
  EXPECT_EQ(list_sample_devices(*state).error().text, poisoned);
}

}  // namespace
}  // namespace collector::db
