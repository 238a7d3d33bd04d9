/*
 * Each test starts from two seeded database files in a temporary folder, runs the reset and reads
 * both sides back as text, with columns joined by "|". Failures are forced either by a view
 * standing where a table is to be dropped or by a poisoned lock. The seeded row counts then show
 * which side was changed and which kept its data.
 */
#include "shell/factory_reset.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/test_support.h"
#include "demo_db/schema.h"

namespace collector::shell {
namespace {

using db::DbState;
using db::DemoDbState;
using db::ensure_schema;
using db::testing::rows;
namespace db_testing = db::testing;

// One row of five counts: "2|1|1|1|1" as seeded, "0|0|0|0|0" after a reset. pelmora_devices is
// left out because it no longer exists after a reset, and the query would fail on it.
constexpr const char* kLiveCounts =
    "SELECT (SELECT COUNT(*) FROM pelmora_device_samples), (SELECT COUNT(*) FROM pelmora_device_profiles), "
    "(SELECT COUNT(*) FROM pelmora_device_list_hidden), (SELECT COUNT(*) FROM pelmora_motion_events), "
    "(SELECT COUNT(*) FROM pelmora_app_meta)";
constexpr const char* kDemoCounts =
    "SELECT (SELECT COUNT(*) FROM demo_device_samples), (SELECT COUNT(*) FROM demo_device_profiles)";

class FactoryReset : public ::testing::Test {
 protected:
  void SetUp() override {
    auto live = db_testing::open_or_die(dir_ / "collector.db");
    ASSERT_TRUE(ensure_schema(live));
    // pelmora_devices is created by hand because ensure_schema does not make it; the reset has to
    // remove it too.
    ASSERT_TRUE(live.exec(
        "INSERT INTO pelmora_device_profiles VALUES ('AA', 'Alpha', 'x');"
        "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
        "('AA', 1, 1, '2024-03-01 22:00:00'), ('AA', 0, 1, '2024-03-01 22:01:00');"
        "INSERT INTO pelmora_device_list_hidden VALUES ('BB', 'x');"
        "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, created_at, updated_at) VALUES "
        "('AA', 'a', 'b', 1, 'x', 'x');"
        "INSERT INTO pelmora_app_meta VALUES ('motion_events_backfill_v1', 'done', 'x');"
        "CREATE TABLE pelmora_devices (id TEXT);"));
    auto demo = db_testing::open_or_die(dir_ / "demo-collector.db");
    ASSERT_TRUE(demo_db::ensure_demo_schema(demo));
    ASSERT_TRUE(demo.exec(
        "INSERT INTO demo_device_profiles VALUES ('D1', 'Demo', 'x');"
        "INSERT INTO demo_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
        "('D1', 1, 1, '2024-03-01 22:00:00');"));
    // The connections are moved into the states here, so all seeding has to come before this.
    live_ = std::make_unique<DbState>(std::move(live));
    demo_ = std::make_unique<DemoDbState>(std::move(demo));
  }

  // The outer star unwraps the guard and the inner one the lock's result, so the lock must not be
  // poisoned here. The temporary guard lives until rows has returned its text.
  std::string live_rows(const char* sql) { return rows(**live_->conn.lock(), sql); }
  std::string demo_rows(const char* sql) { return rows(**demo_->conn.lock(), sql); }

  // Declared first, so it is destroyed last, after the states whose database files lie in it.
  db_testing::TempDir dir_;
  std::unique_ptr<DbState> live_;
  std::unique_ptr<DemoDbState> demo_;
};

TEST_F(FactoryReset, EmptiesEveryTableOfBothDatabasesAndRestartsTheIds) {
  ASSERT_TRUE(factory_reset_application(*live_, *demo_));
  EXPECT_EQ(live_rows(kLiveCounts), "0|0|0|0|0");
  EXPECT_EQ(demo_rows(kDemoCounts), "0|0");
  // The exact list also proves that pelmora_devices is gone and was not created again.
  EXPECT_EQ(db_testing::schema_names(**live_->conn.lock(), "table"),
            "pelmora_app_meta,pelmora_device_list_hidden,pelmora_device_profiles,pelmora_device_samples,"
            "pelmora_motion_events");
  ASSERT_TRUE((*live_->conn.lock())
                  ->exec("INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
                         "VALUES ('AA', 1, 1, '2024-03-02 22:00:00')"));
  // Two samples were seeded before, yet the new row gets id 1, because the numbering went with the
  // dropped table.
  EXPECT_EQ(live_rows("SELECT sample_id FROM pelmora_device_samples"), "1");
}

TEST_F(FactoryReset, ALiveFailureKeepsBothDatabasesWhole) {
  // A view in a table's place makes the fifth drop fail after four tables were already dropped.
  ASSERT_TRUE((*live_->conn.lock())->exec("DROP TABLE pelmora_app_meta; CREATE VIEW pelmora_app_meta AS SELECT 1 AS key"));
  auto reset = factory_reset_application(*live_, *demo_);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text, "use DROP VIEW to delete view pelmora_app_meta");
  // The samples table was the first one dropped, so finding its 2 rows again shows that the
  // transaction was rolled back.
  EXPECT_EQ(live_rows("SELECT COUNT(*) FROM pelmora_device_samples"), "2");
  EXPECT_EQ(live_rows("SELECT COUNT(*) FROM pelmora_device_profiles"), "1");
  EXPECT_EQ(demo_rows(kDemoCounts), "1|1");
}

// The view makes the second demo drop fail after the samples table was already dropped. Its one
// row must come back, while the live side, committed earlier in its own transaction, stays empty.
TEST_F(FactoryReset, ADemoFailureKeepsTheLiveResetAndTheDemoData) {
  ASSERT_TRUE((*demo_->conn.lock())->exec("DROP TABLE demo_device_profiles; CREATE VIEW demo_device_profiles AS SELECT 1 AS x"));
  auto reset = factory_reset_application(*live_, *demo_);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text, "use DROP VIEW to delete view demo_device_profiles");
  EXPECT_EQ(live_rows(kLiveCounts), "0|0|0|0|0");
  EXPECT_EQ(demo_rows("SELECT COUNT(*) FROM demo_device_samples"), "1");
}

// The demo lock is poisoned first and the live lock last, because the check in between still has
// to read the live database through its lock.
TEST_F(FactoryReset, PoisonedLocksAreReported) {
  demo_->conn.lock()->poison();
  EXPECT_EQ(factory_reset_application(*live_, *demo_).error().text, "poisoned lock: another task failed inside");
  EXPECT_EQ(live_rows(kLiveCounts), "0|0|0|0|0");  // the live side was reset before the demo lock
  live_->conn.lock()->poison();
  EXPECT_EQ(factory_reset_application(*live_, *demo_).error().text, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace collector::shell
