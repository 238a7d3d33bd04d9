/*
 * Checks the start-up schema work against real database files by bringing each to a known state,
 * running ensure_schema and comparing the result as text. The states range from an empty file to
 * older table layouts, negative values written by others, a process killed inside a rebuild, and
 * half-finished rebuilds that were committed. The parameterized suites share one legacy fixture
 * and one expected dump of its samples, so each path has to end in the same rows, tables and
 * indexes. Second runs of ensure_schema show that it can be repeated without changing anything.
 */
#include "db/schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>


#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::LegacyColumns;
using testing::rows;
using testing::schema_names;

// Names are in alphabetical order and joined by commas, to be compared as one string. SQLite's own
// sqlite_sequence, which AUTOINCREMENT brings along, is not in the list.
constexpr const char* kLiveTables =
    "pelmora_app_meta,pelmora_device_list_hidden,pelmora_device_profiles,pelmora_device_samples,pelmora_motion_events";
constexpr const char* kLiveIndexes =
    "idx_pelmora_motion_events_dev_start,idx_pelmora_motion_events_laps,idx_pelmora_motion_events_open,"
    "idx_pelmora_motion_events_start_at,idx_pelmora_samples_dev_id,idx_pelmora_samples_dev_time,idx_pelmora_samples_recorded";
// The order counts as well as the names: the tests dump samples with SELECT *, so a rebuilt table
// must have its columns in the same places as a fresh one.
constexpr const char* kSampleColumns = "sample_id,device_id,incremental,today_count,synced,speed,recorded_at";

std::string column_names(sql::Database& db, const std::string& table) {
  return rows(db, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
}

// Includes the stored SQL text, so a table or index redefined under its old name shows up as a
// difference too. Row contents are not covered.
std::string schema_sql(sql::Database& db) { return rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"); }

TEST(LiveSchema, FreshFileGetsEveryTableAndIndexAndASecondRunChangesNothing) {
  testing::TempDir dir;
  auto db = testing::open_or_die(dir / "collector.db");
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(schema_names(db, "table"), kLiveTables);
  EXPECT_EQ(schema_names(db, "index"), kLiveIndexes);
  EXPECT_EQ(column_names(db, "pelmora_device_samples"), kSampleColumns);
  const std::string first = schema_sql(db);
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(schema_sql(db), first);
}

TEST(LiveSchema, LegacyTableIsDroppedWithItsRows) {
  testing::TempDir dir;
  auto db = testing::open_or_die(dir / "collector.db");
  ASSERT_TRUE(db.exec("CREATE TABLE pelmora_devices (id TEXT, name TEXT); INSERT INTO pelmora_devices VALUES ('AA', 'x')"));
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(schema_names(db, "table"), kLiveTables);
}

// Each layout pairs with the profiles it should lead to. PrintTo makes googletest show the label
// for a failing case instead of the struct's raw bytes.
struct LegacyCase {
  const char* label;
  LegacyColumns layout;
  const char* profiles;  // after the migration
  friend void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.label; }
};

class LiveLegacyMigration : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LiveLegacyMigration, KeepsEverySampleIdCopiesMissingNamesAndRestoresIndexes) {
  testing::TempDir dir;
  auto db = testing::open_or_die(dir / "collector.db");
  testing::create_legacy_samples(db, "pelmora_device_samples", "pelmora_device_profiles", GetParam().layout);
  // The legacy device table is added so that its removal is exercised in the same start as the
  // samples rebuild.
  ASSERT_TRUE(db.exec("CREATE TABLE pelmora_devices (id TEXT)"));
  ASSERT_TRUE(ensure_schema(db));

  EXPECT_EQ(column_names(db, "pelmora_device_samples"), kSampleColumns);
  EXPECT_EQ(rows(db, "SELECT * FROM pelmora_device_samples ORDER BY sample_id"),
            testing::legacy_samples_after_migration(/*clamped=*/true));
  // AA already has a profile, so INSERT OR IGNORE leaves "Kept Name" alone; BB gains one only
  // where the layout has a lower-case `name` column to copy from.
  EXPECT_EQ(rows(db, "SELECT device_id, name FROM pelmora_device_profiles ORDER BY device_id"), GetParam().profiles);
  EXPECT_EQ(schema_names(db, "table"), kLiveTables);
  EXPECT_EQ(schema_names(db, "index"), kLiveIndexes);
  // Ids are never reused: the next sample follows the highest migrated one.
  ASSERT_TRUE(db.exec("INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
                      "VALUES ('DD', 1, 1, '2024-03-02 00:00:00')"));
  // The fixture's highest id is 12. Copying rows with their explicit ids moves the AUTOINCREMENT
  // counter of the new table, and the rename carries the counter along, so the next id is 13.
  EXPECT_EQ(rows(db, "SELECT MAX(sample_id) FROM pelmora_device_samples"), "13");

  const std::string migrated = schema_sql(db);
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(schema_sql(db), migrated);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LiveLegacyMigration,
    ::testing::Values(LegacyCase{"NameAndRssi", LegacyColumns::kNameAndRssi, "AA|Kept Name\nBB|Bravo"},
                      LegacyCase{"RssiOnly", LegacyColumns::kRssiOnly, "AA|Kept Name"},
                      // "Name" is not "name": no names are copied, the rssi rebuild drops it.
                      LegacyCase{"CapitalName", LegacyColumns::kCapitalNameAndRssi, "AA|Kept Name"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LiveSchema, NegativeValuesAreClampedOnceAndThenOnlyAboveTheLastCheckedSample) {
  testing::TempDir dir;
  auto db = testing::open_or_die(dir / "collector.db");
  ASSERT_TRUE(ensure_schema(db));
  const char* kSamples = "SELECT sample_id, incremental, today_count, speed FROM pelmora_device_samples ORDER BY 1";
  const char* kMark = "SELECT value FROM pelmora_app_meta WHERE key = 'samples_clamped_through_id'";
  // Written by another program: no mark yet covers these rows.
  ASSERT_TRUE(db.exec("INSERT INTO pelmora_device_samples (device_id, incremental, today_count, speed, recorded_at) "
                      "VALUES ('AA', -3, 5, -0.5, 'x'), ('AA', 2, -1, 1.5, 'x'), ('AA', 4, 4, 2.0, 'x')"));
  // The first start left no mark because the table was empty (highest id 0 is not above 0). The
  // lookup therefore gives 0 and all three rows are examined.
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(rows(db, kSamples), "1|0|5|0.0\n2|2|0|1.5\n3|4|4|2.0");
  EXPECT_EQ(rows(db, kMark), "3");

  // Rows already checked are left alone; a new row is checked at the next start.
  ASSERT_TRUE(db.exec("UPDATE pelmora_device_samples SET incremental = -7 WHERE sample_id = 3;"
                      "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
                      "VALUES ('AA', -9, 0, 'x')"));
  // With the mark at 3 only sample 4 is examined: its -9 becomes 0, while the -7 just put into
  // sample 3 stays.
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(rows(db, kSamples), "1|0|5|0.0\n2|2|0|1.5\n3|-7|4|2.0\n4|0|0|0.0");
  EXPECT_EQ(rows(db, kMark), "4");

  // A mark that is no id counts as none: everything is checked again.
  ASSERT_TRUE(db.exec("UPDATE pelmora_app_meta SET value = '4x' WHERE key = 'samples_clamped_through_id'"));
  // Parsing "4x" reads 4 but stops before the end of the text, so the mark counts as 0. Sample 3
  // is examined again, its -7 becomes 0, and the mark is rewritten as 4.
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(rows(db, kSamples), "1|0|5|0.0\n2|2|0|1.5\n3|0|4|2.0\n4|0|0|0.0");
  EXPECT_EQ(rows(db, kMark), "4");
}

TEST(LiveSchema, ColumnExistsIsCaseSensitiveAndFalseForAMissingTable) {
  auto db = sql::Database::open_in_memory();
  ASSERT_TRUE(db->exec("CREATE TABLE t (Name TEXT, rssi INTEGER)"));
  EXPECT_FALSE(*column_exists(*db, "t", "name"));
  EXPECT_TRUE(*column_exists(*db, "t", "rssi"));
  EXPECT_FALSE(*column_exists(*db, "missing", "rssi"));
}

// A crash inside the rebuild: the child process dies right after `step`, with its transaction
// open, exactly as a power cut would leave the file (a hot journal).
class CrashDuringRebuild : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashDuringRebuild, TheNextStartFinishesTheMigrationWithNoSampleLost) {
  testing::TempDir dir;
  const auto path = dir / "collector.db";
  {
    // This connection is closed at the end of the block, before the fork: an SQLite connection
    // must not be carried into a child process.
    auto db = testing::open_or_die(path);
    testing::create_legacy_samples(db, "pelmora_device_samples", "pelmora_device_profiles", LegacyColumns::kNameAndRssi);
  }
  const std::string step = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = testing::open_or_die(path);
    (void)migrate_drop_sample_name_column(db, "pelmora_device_samples", "pelmora_device_profiles", kLiveSampleIndexBatch,
                                          [&](std::string_view at) {
                                            // _exit runs no destructors, so neither the savepoint
                                            // nor the connection gets to clean up. Status 0 tells
                                            // the parent that the wanted step was reached.
                                            if (at == step) ::_exit(0);
                                          });
    ::_exit(1);  // the hook never fired
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rebuild never reached " << step;

  auto db = testing::open_or_die(path);
  // Opening the file again discards the uncommitted rebuild whatever the step, so no `_new` table
  // is found and the migration starts over from the original samples, names included.
  ASSERT_TRUE(ensure_schema(db));
  EXPECT_EQ(rows(db, "SELECT * FROM pelmora_device_samples ORDER BY sample_id"),
            testing::legacy_samples_after_migration(/*clamped=*/true));
  EXPECT_EQ(rows(db, "SELECT device_id, name FROM pelmora_device_profiles ORDER BY device_id"), "AA|Kept Name\nBB|Bravo");
  EXPECT_EQ(schema_names(db, "table"), kLiveTables);
  EXPECT_EQ(schema_names(db, "index"), kLiveIndexes);
}

// These are the names passed to notify() in schema.cpp. One that no longer matches there lets the
// child run on to exit status 1, which fails the test.
INSTANTIATE_TEST_SUITE_P(Steps, CrashDuringRebuild,
                         ::testing::Values("names", "create", "copy", "drop", "rename", "indexes"));

// What an earlier version, which rebuilt without a transaction, left behind when it died between
// two steps; and, for the last two, what its next start then made of it.
struct LeftoverCase {
  const char* label;
  const char* setup;     // SQL run on the legacy fixture
  const char* expected;  // samples afterwards
  friend void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.label; }
};

// Repeats the column definitions of schema.cpp by hand; recovery can make this very table the live
// one, so the two have to agree.
constexpr const char* kCopyTable =
    "CREATE TABLE pelmora_device_samples_new (sample_id INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL, "
    "incremental INTEGER NOT NULL, today_count INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0, "
    "speed REAL NOT NULL DEFAULT 0, recorded_at TEXT NOT NULL);";
// The INSERT names no target columns, so the SELECT list must follow the column order of the copy
// table.
constexpr const char* kFillCopy =
    "INSERT INTO pelmora_device_samples_new SELECT sample_id, device_id, incremental, today_count, synced, speed, "
    "recorded_at FROM pelmora_device_samples;";
// Has neither `name` nor `rssi`, which is what sends recovery into the branch that appends these
// rows to the copy.
constexpr const char* kFreshSamples =
    "CREATE TABLE pelmora_device_samples (sample_id INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL, "
    "incremental INTEGER NOT NULL, today_count INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0, "
    "speed REAL NOT NULL DEFAULT 0, recorded_at TEXT NOT NULL);";

class LeftoverRebuild : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverRebuild, IsRecoveredWithoutLosingASample) {
  testing::TempDir dir;
  auto db = testing::open_or_die(dir / "collector.db");
  testing::create_legacy_samples(db, "pelmora_device_samples", "pelmora_device_profiles", LegacyColumns::kNameAndRssi);
  // Runs outside any transaction, so the half-done state is committed and no rollback can undo it;
  // recovery has to work from the tables it finds.
  ASSERT_TRUE(db.exec(GetParam().setup));
  auto ensured = ensure_schema(db);
  ASSERT_TRUE(ensured) << ensured.error().text;
  EXPECT_EQ(rows(db, "SELECT * FROM pelmora_device_samples ORDER BY sample_id"), GetParam().expected);
  EXPECT_EQ(schema_names(db, "table"), kLiveTables);
  EXPECT_EQ(schema_names(db, "index"), kLiveIndexes);
}

// These strings have static storage because the cases below keep only their c_str() pointers. Each
// setup extends an earlier one, so the definitions must stay in this order.
const std::string kAllLegacy = testing::legacy_samples_after_migration(true);
const std::string kSetupAfterCreate = kCopyTable;
const std::string kSetupAfterCopy = std::string(kCopyTable) + kFillCopy;
const std::string kSetupAfterDrop = kSetupAfterCopy + "DROP TABLE pelmora_device_samples;";
const std::string kSetupEmptyInFront = kSetupAfterDrop + kFreshSamples;
const std::string kSetupNewerInFront =
    kSetupEmptyInFront +
    "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
    "('AA', 4, 9, '2024-03-05 21:00:00'), ('BB', 1, 1, '2024-03-05 21:00:00');";
// Dropping the old table also drops its AUTOINCREMENT counter, so the two new samples first get
// ids 1 and 2. Recovery shifts them by the copy's highest id, 12, to 13 and 14. `synced` and
// `speed` show their defaults.
const std::string kNewerAfter = kAllLegacy + "\n13|AA|4|9|0|0.0|2024-03-05 21:00:00\n14|BB|1|1|0|0.0|2024-03-05 21:00:00";

// Together the states reach each branch of recover_interrupted_rebuild: the first two drop the
// copy and rebuild, AfterDrop only renames it, and the last two append to it, with no rows to move
// when the table in front is empty.
INSTANTIATE_TEST_SUITE_P(
    States, LeftoverRebuild,
    ::testing::Values(LeftoverCase{"AfterCreate", kSetupAfterCreate.c_str(), kAllLegacy.c_str()},
                      LeftoverCase{"AfterCopy", kSetupAfterCopy.c_str(), kAllLegacy.c_str()},
                      LeftoverCase{"AfterDrop", kSetupAfterDrop.c_str(), kAllLegacy.c_str()},
                      LeftoverCase{"EmptyTableInFront", kSetupEmptyInFront.c_str(), kAllLegacy.c_str()},
                      LeftoverCase{"NewerSamplesInFront", kSetupNewerInFront.c_str(), kNewerAfter.c_str()}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace collector::db
