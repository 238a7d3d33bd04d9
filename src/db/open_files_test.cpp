#include "db/open_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::read_file;

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// A file set aside takes its side files along under the same new name, so a journal can never be
// rolled into a new file of the old name; a name already taken, by the file or by a side file, is
// skipped, and nothing there is replaced.
TEST(SetAsideDatabase, MovesTheFileWithItsSideFilesToAFreeNameBesideIt) {
  testing::TempDir dir;
  const auto main = dir / "collector.db";
  ManualClock clock(std::chrono::sys_days(std::chrono::year{2024} / 3 / 1) + std::chrono::hours(10));
  testing::ScopedTimeZone utc("UTC");
  const std::string stamped = (dir / "collector.db.unusable-2024-03-01_100000").string();
  write(stamped, "an earlier one");
  write(stamped + "-2-journal", "someone's journal");

  write(main, "old main");
  write(dir / "collector.db-journal", "old journal");
  write(dir / "collector.db-wal", "old wal");
  const auto aside = set_aside_database(main, clock);
  ASSERT_TRUE(aside) << aside.error();
  EXPECT_EQ(aside->string(), stamped + "-3");
  EXPECT_EQ(read_file(stamped + "-3"), "old main");
  EXPECT_EQ(read_file(stamped + "-3-journal"), "old journal");
  EXPECT_EQ(read_file(stamped + "-3-wal"), "old wal");
  EXPECT_FALSE(std::filesystem::exists(stamped + "-3-shm"));
  EXPECT_EQ(read_file(stamped), "an earlier one");
  EXPECT_EQ(read_file(stamped + "-2-journal"), "someone's journal");
  for (const char* name : {"collector.db", "collector.db-journal", "collector.db-wal"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }

  // A folder in the file's place moves whole; a missing file is the rename's error.
  std::filesystem::create_directories(main / "inside");
  const auto folder = set_aside_database(main, clock);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(std::filesystem::is_directory(*folder / "inside"));
  EXPECT_EQ(set_aside_database(main, clock).error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace collector::db
