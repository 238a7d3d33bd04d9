/*
 * Runs ensure_demo_schema on databases in temporary files in three states: empty, with legacy
 * columns, and stopped halfway through a rebuild. All three must end with the same tables and
 * indexes, and rows already stored must survive. The legacy tables and the expected rows come from
 * shared helpers, here in their unclamped form.
 */
#include "demo_db/schema.h"

#include <gtest/gtest.h>

#include "db/test_support.h"

namespace collector::demo_db {
namespace {

using db::testing::LegacyColumns;
using db::testing::rows;
using db::testing::schema_names;

// Comma-joined in name order. SQLite's own objects, such as sqlite_sequence for AUTOINCREMENT, are
// not in the lists, so schema_names must leave them out.
constexpr const char* kTables = "demo_device_profiles,demo_device_samples";
constexpr const char* kIndexes = "idx_demo_samples_dev_time,idx_demo_samples_recorded";

TEST(DemoSchema, FreshFileGetsBothTablesAndIndexesAndASecondRunChangesNothing) {
  db::testing::TempDir dir;
  auto file = db::testing::open_or_die(dir / "demo-collector.db");
  sql::Database* demo = &file;
  ASSERT_TRUE(ensure_demo_schema(*demo));
  EXPECT_EQ(schema_names(*demo, "table"), kTables);
  EXPECT_EQ(schema_names(*demo, "index"), kIndexes);
  // synced and speed are left out, so the insert also relies on their column defaults.
  ASSERT_TRUE(demo->exec("INSERT INTO demo_device_samples (device_id, incremental, today_count, recorded_at) "
                         "VALUES ('D1', -2, 1, '2024-03-01 22:00:00')"));
  const std::string before = rows(*demo, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(ensure_demo_schema(*demo));
  EXPECT_EQ(rows(*demo, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);
  EXPECT_EQ(rows(*demo, "SELECT incremental FROM demo_device_samples"), "-2");  // the demo side clamps nothing
}

TEST(DemoSchema, LegacyNameColumnMigratesWithExistingProfilesWinning) {
  db::testing::TempDir dir;
  auto demo = db::testing::open_or_die(dir / "demo-collector.db");
  db::testing::create_legacy_samples(demo, "demo_device_samples", "demo_device_profiles", LegacyColumns::kNameAndRssi);
  ASSERT_TRUE(ensure_demo_schema(demo));
  // SELECT * makes the column set part of the check: a leftover name or rssi column would change
  // the text.
  EXPECT_EQ(rows(demo, "SELECT * FROM demo_device_samples ORDER BY sample_id"),
            db::testing::legacy_samples_after_migration(/*clamped=*/false));
  EXPECT_EQ(rows(demo, "SELECT device_id, name FROM demo_device_profiles ORDER BY device_id"), "AA|Kept Name\nBB|Bravo");
  EXPECT_EQ(schema_names(demo, "table"), kTables);
  EXPECT_EQ(schema_names(demo, "index"), kIndexes);
}

TEST(DemoSchema, AHalfFinishedRebuildIsRecovered) {
  db::testing::TempDir dir;
  auto demo = db::testing::open_or_die(dir / "demo-collector.db");
  db::testing::create_legacy_samples(demo, "demo_device_samples", "demo_device_profiles", LegacyColumns::kRssiOnly);
  // An earlier version died between dropping the old table and renaming the copy.
  ASSERT_TRUE(demo.exec(
      "CREATE TABLE demo_device_samples_new (sample_id INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL, "
      "incremental INTEGER NOT NULL, today_count INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0, "
      "speed REAL NOT NULL DEFAULT 0, recorded_at TEXT NOT NULL);"
      "INSERT INTO demo_device_samples_new SELECT sample_id, device_id, incremental, today_count, synced, speed, "
      "recorded_at FROM demo_device_samples;"
      "DROP TABLE demo_device_samples;"));
  // At this point the rows exist only in demo_device_samples_new; creating the missing table
  // before the recovery would leave them there.
  ASSERT_TRUE(ensure_demo_schema(demo));
  EXPECT_EQ(rows(demo, "SELECT * FROM demo_device_samples ORDER BY sample_id"),
            db::testing::legacy_samples_after_migration(/*clamped=*/false));
  // Also shows that no demo_device_samples_new is left over.
  EXPECT_EQ(schema_names(demo, "table"), kTables);
  EXPECT_EQ(schema_names(demo, "index"), kIndexes);
}

}  // namespace
}  // namespace collector::demo_db
