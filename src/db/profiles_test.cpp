/*
 * Checks how profile names are stored, looked up and copied into a registry, including behaviour
 * with a missing table, a poisoned lock and several threads. Each test makes its own in-memory
 * database, and FakeRegistry plays the registry through the same access callback the scan start
 * uses. Tests that take the connection's lock themselves must let go of it before they call the
 * profile functions again.
 */
#include "db/profiles.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "common/local_time.h"
#include "db/schema.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::rows;

// Goes from local text to an instant through the current zone, so the stamp written by the upsert
// reads the same as the text passed in, whatever zone the test runs in. The text must parse, as
// the result is used unchecked.
ManualClock clock_at(const char* local) {
  auto t = parse_local_datetime(local);
  return ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(resolve_local_time(*t).epoch_seconds)));
}

TEST(Profiles, UpsertKeepsOneRowWithTheLaterNameAndTimeStoredUnchanged) {
  auto state = testing::memory_live_state();
  EXPECT_EQ(try_lookup_profile_name(*state, "AA:BB").name, std::nullopt);
  ASSERT_TRUE(upsert_device_profile(*state, "AA:BB", "Wheel", clock_at("2024-03-01 10:00:00")));
  ASSERT_TRUE(upsert_device_profile(*state, "AA:BB", " wheel ", clock_at("2024-03-01 11:30:00")));
  // An empty name is stored as a row of its own and does not remove or skip the profile.
  ASSERT_TRUE(upsert_device_profile(*state, "CC", "", clock_at("2024-03-01 12:00:00")));
  auto conn = state->conn.lock();
  EXPECT_EQ(rows(**conn, "SELECT * FROM pelmora_device_profiles ORDER BY device_id"),
            "AA:BB| wheel |2024-03-01 11:30:00\nCC||2024-03-01 12:00:00");
}

TEST(Profiles, LookupMatchesTheIdExactlyAndReadsProblemsAsNoProfile) {
  auto state = testing::memory_live_state();
  ASSERT_TRUE(upsert_device_profile(*state, "AA", "Alpha"));
  ASSERT_TRUE(upsert_device_profile(*state, "EMPTY", ""));
  EXPECT_EQ(try_lookup_profile_name(*state, "AA").name, "Alpha");
  EXPECT_EQ(try_lookup_profile_name(*state, "EMPTY").name, "");
  EXPECT_EQ(try_lookup_profile_name(*state, " AA").name, std::nullopt);
  EXPECT_EQ(try_lookup_profile_name(*state, "aa").name, std::nullopt);
  {
    // The block matters: with the lock still held, the lookup below would answer busy and never
    // reach the missing table.
    auto conn = state->conn.lock();
    ASSERT_TRUE((*conn)->exec("DROP TABLE pelmora_device_profiles"));
  }
  const auto missing_table = try_lookup_profile_name(*state, "AA");
  EXPECT_FALSE(missing_table.busy);
  EXPECT_EQ(missing_table.name, std::nullopt);
  EXPECT_EQ(upsert_device_profile(*state, "AA", "x").error().text, "no such table: pelmora_device_profiles");
}

// Stands in for the device registry: an entry per id with an optional name.
struct FakeRegistry {
  std::map<std::string, std::optional<std::string>> names;
  RegistryNameAccess access() {
    return [this](const std::string& id, const std::function<void(std::optional<std::string>&)>& update) {
      // The map's operator[] inserts an entry without a name when the id is new, as
      // RegistryNameAccess requires.
      update(names[id]);
    };
  }
};

// Covers the four cases: a named entry keeps its name, an unnamed one takes the stored name, a
// profile without an entry gets one, and an entry without a profile stays unnamed.
TEST(Profiles, ScanSeedingFillsOnlyUnnamedEntriesAndCreatesMissingOnes) {
  auto state = testing::memory_live_state();
  FakeRegistry registry;
  ASSERT_TRUE(load_profile_names_for_scan(*state, registry.access()));  // empty table: nothing happens
  EXPECT_TRUE(registry.names.empty());

  ASSERT_TRUE(upsert_device_profile(*state, "NAMED", "Stored A"));
  ASSERT_TRUE(upsert_device_profile(*state, "UNNAMED", "Stored B"));
  ASSERT_TRUE(upsert_device_profile(*state, "UNSEEN", "Stored C"));
  registry.names["NAMED"] = "Live Name";
  registry.names["UNNAMED"] = std::nullopt;
  registry.names["NO_PROFILE"] = std::nullopt;
  ASSERT_TRUE(load_profile_names_for_scan(*state, registry.access()));

  const std::map<std::string, std::optional<std::string>> expected = {
      {"NAMED", "Live Name"}, {"NO_PROFILE", std::nullopt}, {"UNNAMED", "Stored B"}, {"UNSEEN", "Stored C"}};
  EXPECT_EQ(registry.names, expected);
}

TEST(Profiles, PoisonedLockIsReportedByWritersAndSilentForTheLookup) {
  auto state = testing::memory_live_state();
  ASSERT_TRUE(upsert_device_profile(*state, "AA", "Alpha"));
  state->conn.lock()->poison();
  FakeRegistry registry;
  EXPECT_EQ(upsert_device_profile(*state, "AA", "x").error().text, "poisoned lock: another task failed inside");
  EXPECT_EQ(load_profile_names_for_scan(*state, registry.access()).error().text, "poisoned lock: another task failed inside");
  // Alpha is stored, yet the lookup answers no name, and not busy, so a caller would not keep
  // asking.
  const auto poisoned = try_lookup_profile_name(*state, "AA");
  EXPECT_FALSE(poisoned.busy);
  EXPECT_EQ(poisoned.name, std::nullopt);
}

TEST(Profiles, SafeToCallFromSeveralThreadsAtOnce) {
  auto state = testing::memory_live_state();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The ids repeat as D0 to D9, so 4 threads with 50 rounds make 200 upserts that compete
        // for 10 rows. Which thread's name stays last depends on timing, so only the row count is
        // checked.
        const std::string id = "D" + std::to_string(i % 10);
        EXPECT_TRUE(upsert_device_profile(*state, id, "name-" + std::to_string(t)));
        (void)try_lookup_profile_name(*state, id);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto conn = state->conn.lock();
  EXPECT_EQ(rows(**conn, "SELECT COUNT(*) FROM pelmora_device_profiles"), "10");
}

}  // namespace
}  // namespace collector::db
