/*
 * Copies a real database file through export_live_database_save_as and checks the answer, the
 * content of the copy and the number of directory entries left behind. Real files are needed
 * because the cases turn on renames, journals, name lengths and folders that vanish. The fixture
 * fills the tables and owns one scripted dialog, whose answer is set by choosing just before each
 * export. The export takes the connection lock itself, so a test keeps a named guard only after
 * its last export; earlier ones are temporaries.
 */
#include "db/database_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <fstream>

#include "common/atomic_file.h"
#include "db/schema.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

namespace fs = std::filesystem;
using testing::rows;

// Counts one level only: a subfolder is one entry, and hidden files count as well.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class DatabaseCopy : public ::testing::Test {
 protected:
  // SetUp rather than a constructor, because the ASSERT macros need a function they can return
  // from.
  void SetUp() override {
    auto db = testing::open_or_die(dir_ / "collector.db");
    ASSERT_TRUE(ensure_schema(db));
    ASSERT_TRUE(db.exec(
        "INSERT INTO pelmora_device_profiles VALUES ('AA', 'Alpha', '2024-03-01 10:00:00');"
        "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, synced, speed, recorded_at) VALUES "
        "('AA', 3, 3, 1, 1.5, '2024-03-01 22:00:00'), ('AA', 0, 3, 1, 0, '2024-03-01 22:01:00');"
        "INSERT INTO pelmora_device_list_hidden VALUES ('BB', '2024-03-01 10:00:00');"
        "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, created_at, updated_at) VALUES "
        "('AA', '2024-03-01 22:00:00', '2024-03-01 22:01:00', 3, 'x', 'x');"
        "INSERT INTO pelmora_app_meta VALUES ('motion_events_backfill_v1', 'done', 'x');"));
    state_ = std::make_unique<DbState>(std::move(db));
  }

  // Sets the next answer, with no path meaning a cancel, and returns the shared dialog, so its
  // requests add up over a test.
  testing::ScriptedDialog& choosing(std::optional<fs::path> path) {
    dialog_.answer = std::move(path);
    return dialog_;
  }

  // Dumps the five tables under their names, so a mismatch shows which one differs. The index
  // names are added because equal rows alone would not show that the copy has the indexes too.
  static std::string content(sql::Database& db) {
    std::string out;
    for (const char* table : {"pelmora_device_profiles", "pelmora_device_samples", "pelmora_device_list_hidden",
                              "pelmora_motion_events", "pelmora_app_meta"}) {
      out += std::string(table) + ":\n" + rows(db, std::string("SELECT * FROM ") + table) + "\n";
    }
    return out + testing::schema_names(db, "index");
  }

  // Declared before state_, so the database is closed before the folder object is destroyed.
  testing::TempDir dir_;
  std::unique_ptr<DbState> state_;
  testing::ScriptedDialog dialog_;
};

TEST_F(DatabaseCopy, APathWithAQuoteGetsAFullCopy) {
  // Spliced into an SQL literal, the quote in this folder name would end the string early; the
  // case passes only if the path reaches SQLite intact.
  fs::create_directories(dir_ / "O'Brien");
  const fs::path target = dir_ / "O'Brien" / "x.db";
  auto saved = export_live_database_save_as(*state_, choosing(target));
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, target.string());

  auto copy = testing::open_or_die(target);
  auto live = state_->conn.lock();
  EXPECT_EQ(content(copy), content(**live));
  EXPECT_EQ(entries(dir_ / "O'Brien"), 1u);  // no temporary left beside it
}

TEST_F(DatabaseCopy, CancellingAnswersNullAndTouchesNothing) {
  // The database file is already in the folder, so the count is compared with its earlier value,
  // not with zero.
  const std::size_t before = entries(dir_.path());
  auto saved = export_live_database_save_as(*state_, choosing(std::nullopt));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, std::nullopt);
  ASSERT_EQ(dialog_.requests.size(), 1u);
  EXPECT_EQ(testing::describe(dialog_.requests[0]),
            "导出正式数据库 | collector-live-backup.db | SQLite DB: db sqlite sqlite3;");
  EXPECT_EQ(entries(dir_.path()), before);
}

TEST_F(DatabaseCopy, AnExistingTargetIsReplacedWholeAndKeptWhenTheCopyFails) {
  const fs::path target = dir_ / "backup.db";
  std::ofstream(target) << "old backup";

  // VACUUM refuses to run inside an open transaction: a copy that fails after the dialog.
  ASSERT_TRUE((*state_->conn.lock())->exec("BEGIN"));
  auto failed = export_live_database_save_as(*state_, choosing(target));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "cannot VACUUM from within a transaction");
  EXPECT_EQ(testing::read_file(target), "old backup");
  ASSERT_TRUE((*state_->conn.lock())->exec("ROLLBACK"));
  // Counted with the old backup in place. A successful copy replaces that file, so the number must
  // not change.
  const std::size_t files = entries(dir_.path());

  ASSERT_TRUE(export_live_database_save_as(*state_, choosing(target)));
  auto copy = testing::open_or_die(target);
  // Two rows prove that the target is now a database and no longer the old text.
  EXPECT_EQ(rows(copy, "SELECT COUNT(*) FROM pelmora_device_samples"), "2");
  EXPECT_EQ(entries(dir_.path()), files);
}

// SQLite writes the copy through a journal named after the temporary file: it must fit the name
// limit beside the longest legal target name, and go with the temporary file after a failure.
TEST_F(DatabaseCopy, LongNamesCopyAndAFailedOrKilledCopyLeavesNothingBehind) {
  testing::FillableDisk disk;  // before the connection, which keeps the VFS it was opened on
  // A second connection to the same file. The fixture's own was opened before the disk object
  // existed and would not notice a full disk.
  auto db = testing::open_or_die(dir_ / "collector.db");
  DbState state(std::move(db));
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // A journal adds the eight characters of "-journal" to a name. With the usual limit of 255, a
  // name of 247 still has room for them and one of 248 does not, so the lengths lie on both sides
  // of that edge and at the limit itself.
  for (const std::size_t length : {240u, 247u, 248u, 255u}) {
    const fs::path target = out / (std::string(length - 3, 'n') + ".db");
    auto saved = export_live_database_save_as(state, choosing(target));
    ASSERT_TRUE(saved) << length << ": " << saved.error().text;
    auto copy = testing::open_or_die(target);
    EXPECT_EQ(rows(copy, "SELECT COUNT(*) FROM pelmora_device_samples"), "2");
  }
  EXPECT_EQ(entries(out), 4u);

  // 252 characters and ".db" make 255, the longest name again, now for a copy that fails.
  const fs::path target = out / (std::string(252, 'f') + ".db");
  disk.set_full(true);
  auto failed = export_live_database_save_as(state, choosing(target));
  // Switched back before the assertions, because the last export of this test needs the space.
  disk.set_full(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "database or disk is full");
  EXPECT_EQ(entries(out), 4u) << "neither the temporary file nor its journal is left";

  // What a copy killed midway leaves: the temporary file and its journal, or the journal alone.
  std::string temporary;
  // The callback writes nothing and only records the temporary path chosen for this target, from
  // which the leftovers below are named.
  ASSERT_TRUE(replace_file_with(target, [&](const fs::path& t) -> Status {
    temporary = t.string();
    return {};
  }, std::array<std::string_view, 1>{"-journal"}));
  // Exchanging the last six characters gives the name another attempt at the same target could
  // have had. Its journal is left without a temporary file.
  const std::string other = temporary.substr(0, temporary.size() - 6) + "zzzzzz";
  for (const std::string& leftover : {temporary, temporary + "-journal", other + "-journal"}) {
    std::ofstream(leftover) << "left";
  }
  ASSERT_TRUE(export_live_database_save_as(state, choosing(target)));
  // The four long names and this target: all three leftovers are gone.
  EXPECT_EQ(entries(out), 5u);
}

TEST_F(DatabaseCopy, TheOpenDatabaseFileIsRefused) {
  const std::string before = testing::read_file(dir_ / "collector.db");
  // The folder must exist for the path through "sub/.." to lead back to the database.
  fs::create_directories(dir_ / "sub");
  // The same file named directly and by a detour, then its journal, which does not exist at this
  // point but belongs to the open database all the same.
  for (const fs::path& target :
       {dir_ / "collector.db", dir_ / "sub" / ".." / "collector.db", dir_ / "collector.db-journal"}) {
    auto refused = export_live_database_save_as(*state_, choosing(target));
    ASSERT_FALSE(refused) << target;
    // The message repeats the path as chosen, detour included.
    EXPECT_EQ(refused.error().text, "不能覆盖正在使用的数据库文件：" + target.string());
  }
  EXPECT_EQ(testing::read_file(dir_ / "collector.db"), before);
  EXPECT_FALSE(fs::exists(dir_ / "collector.db-journal"));
  auto live = state_->conn.lock();
  EXPECT_EQ(rows(**live, "SELECT COUNT(*) FROM pelmora_device_samples"), "2");
}

// The copy's folder removed, or replaced by another, while SQLite writes into it: SQLite can no
// longer delete the copy's journal, and the answer names why rather than "disk I/O error".
TEST_F(DatabaseCopy, AFolderGoneDuringTheCopyGivesTheSystemsCause) {
  // The 5000 extra rows make the copy long enough for the progress handler to run while its
  // journal exists.
  testing::exec_or_die(**state_->conn.lock(),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                       "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, synced, speed, "
                       "recorded_at) SELECT 'AA', 1, i, 1, 0, '2024-03-02 10:00:00' FROM n;");
  struct Swap {
    fs::path out;
    fs::path moved;  // empty: the folder is removed
    bool done = false;
  };
  // Once the copy's journal is there, the folder goes.
  const auto swap_folder = +[](void* context) -> int {
    auto& swap = *static_cast<Swap*>(context);
    // The swap happens once. After a removal, listing the missing folder would throw out of a
    // callback called by SQLite.
    if (swap.done) return 0;
    bool journal = false;
    for (const auto& entry : fs::directory_iterator(swap.out)) journal |= entry.path().string().ends_with("-journal");
    if (!journal) return 0;
    if (swap.moved.empty()) {
      fs::remove_all(swap.out);
    } else {
      fs::rename(swap.out, swap.moved);
      // A new folder at the old path: a copy that looked its target up again by path would land in
      // here.
      fs::create_directory(swap.out);
    }
    swap.done = true;
    return 0;
  };
  for (const bool removed : {true, false}) {
    Swap swap{dir_ / "out", removed ? fs::path() : dir_ / "moved"};
    fs::create_directories(swap.out);
    // Called about every 100 virtual machine instructions. The lock is released at the end of the
    // statement, so the export can take it.
    sqlite3_progress_handler((*state_->conn.lock())->handle(), 100, swap_folder, &swap);
    auto failed = export_live_database_save_as(*state_, choosing(swap.out / "copy.db"));
    // The handler points at swap on the stack. It is removed before the assertions, since one that
    // returned early would leave a dangling pointer on the connection.
    sqlite3_progress_handler((*state_->conn.lock())->handle(), 0, nullptr, nullptr);
    // Without this, a copy that finished before its journal was seen would not have tested the
    // swap.
    ASSERT_TRUE(swap.done) << removed;
    ASSERT_FALSE(failed) << removed;
    EXPECT_EQ(failed.error().text, "No such file or directory (os error 2)") << removed;
    if (!removed) {
      EXPECT_EQ(entries(swap.out), 0u) << "nothing lands in the folder now at that path";
    }
    // Clears both paths for the next round; the error code keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(swap.out, ec);
    if (!removed) fs::remove_all(swap.moved, ec);
  }
}

TEST_F(DatabaseCopy, PoisonedLockIsReported) {
  // The dialog precedes the lock here, so a path is chosen before the poisoned lock is reported,
  // and nothing is written to it.
  state_->conn.lock()->poison();
  EXPECT_EQ(export_live_database_save_as(*state_, choosing(dir_ / "x.db")).error().text,
            "poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(dir_ / "x.db"));
}

}  // namespace
}  // namespace collector::db
