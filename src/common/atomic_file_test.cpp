/*
 * Checks that a save replaces a file whole or leaves the old one alone, using real files in a
 * scratch folder. The tests drive write_file_atomically with ready content, replace_file_with with
 * a callback that fills a temporary, and check_save_target, which resolves a chosen path or
 * refuses it. The shared fixture gives each test an empty folder, and counting its entries shows
 * whether a temporary stayed behind.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace collector {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs apart; the removal below clears what an
    // earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A file that cannot be opened also reads as "", so an empty result alone does not prove that
  // the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts direct children only, dot files included, so a leftover temporary shows up but the
  // contents of a subfolder do not.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplaces) {
  const fs::path target = dir_ / "out.csv";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(read(target), "first");
  // The explicit length keeps the bytes after the NUL; a plain literal would end at "a".
  ASSERT_TRUE(write_file_atomically(target, std::string("a\0b", 3)));
  EXPECT_EQ(read(target), std::string("a\0b", 3));
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), 1u);  // no temporary left behind
}

TEST_F(AtomicWrite, MissingFolderFailsAndLeavesNothing) {
  const auto r = write_file_atomically(dir_ / "missing" / "out.csv", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWrite, FailedRenameKeepsTheOldFile) {
  // A directory in the target's place makes the final rename fail after the data was written.
  const fs::path target = dir_ / "busy";
  fs::create_directories(target / "child");
  std::ofstream(dir_ / "keep.txt") << "old";
  ASSERT_FALSE(write_file_atomically(target, "new"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read(dir_ / "keep.txt"), "old");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(AtomicWrite, ProducerWritesByPathAndAFailureKeepsTheOldFile) {
  const fs::path target = dir_ / "copy.db";
  std::ofstream(target) << "old";
  auto failing = replace_file_with(target, [](const fs::path& temporary) -> Status {
    // The stream is a temporary object, so "half" is flushed and closed before the failure is
    // returned.
    std::ofstream(temporary) << "half";
    return fail("disk full");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text, "disk full");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(), 1u);

  fs::path seen;
  ASSERT_TRUE(replace_file_with(target, [&](const fs::path& temporary) -> Status {
    seen = temporary;
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // lambda returning Status.
    EXPECT_TRUE(fs::exists(temporary));
    // A rename is atomic only within one file system, hence a temporary beside its target.
    EXPECT_EQ(temporary.parent_path(), dir_);
    std::ofstream(temporary) << "new";
    return {};
  }));
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, ASaveThroughALinkReplacesTheFileItNames) {
  std::ofstream(dir_ / "real.csv") << "old";
  fs::create_directories(dir_ / "sub");
  // A relative link resolves from its own folder, so sub/../real.csv is meant; chain.csv then adds
  // a second hop.
  fs::create_symlink("../real.csv", dir_ / "sub" / "link.csv");
  fs::create_symlink(dir_ / "sub" / "link.csv", dir_ / "chain.csv");
  fs::create_symlink("missing.csv", dir_ / "dangling.csv");

  for (const char* chosen : {"sub/link.csv", "chain.csv"}) {
    const auto target = check_save_target(dir_ / chosen, {});
    ASSERT_TRUE(target.has_value()) << target.error().text;
    // The expected folder is made canonical too, since the temporary directory may itself lie
    // behind a link.
    EXPECT_EQ(*target, fs::canonical(dir_) / "real.csv") << chosen;
    ASSERT_TRUE(write_file_atomically(*target, chosen));
    EXPECT_EQ(read(dir_ / chosen), chosen);
  }
  // Renaming onto the chosen path would have replaced the link itself, so both must still be
  // links.
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "link.csv"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.csv"));
  // A link to a file that does not exist yet creates that file.
  EXPECT_EQ(check_save_target(dir_ / "dangling.csv", {}).value(), fs::canonical(dir_) / "missing.csv");
}

TEST_F(AtomicWrite, RefusesTheApplicationsOwnFilesAndWhatIsNoRegularFile) {
  const fs::path app = dir_ / "app";
  fs::create_directories(app);
  std::ofstream(app / "collector.db") << "database";
  // Only collector.db exists; the other two must be recognised without a file to compare.
  const std::vector<fs::path> own = {app / "collector.db", app / "collector.db-wal", app / "log_enabled"};
  fs::create_symlink(app, dir_ / "app-link");
  // A hard link shares the file but not its path, so comparing resolved paths alone would miss it.
  fs::create_hard_link(app / "collector.db", dir_ / "hard.db");
  fs::create_symlink(app / "collector.db", dir_ / "soft.png");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.csv").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.csv");

  const std::string own_text = "不能覆盖正在使用的数据库文件：";
  const std::string odd_text = "不能覆盖非普通文件：";
  const struct {
    fs::path chosen;
    std::string error;
  } cases[] = {
      {app / "collector.db", own_text},
      {dir_ / "app" / ".." / "app" / "collector.db", own_text},
      {dir_ / "app-link" / "collector.db-wal", own_text},  // a side file that does not exist yet
      {dir_ / "hard.db", own_text},
      {dir_ / "soft.png", own_text},
      {dir_ / "app-link" / "log_enabled", own_text},
      {dir_ / "fifo.csv", odd_text},
      {dir_ / "folder.csv", odd_text},
  };
  for (const auto& c : cases) {
    const auto target = check_save_target(c.chosen, own);
    ASSERT_FALSE(target.has_value()) << c.chosen;
    // The message ends with the path as the user chose it, not the resolved one.
    EXPECT_EQ(target.error().text, c.error + c.chosen.string());
  }
  EXPECT_EQ(read(app / "collector.db"), "database");
  // Only the listed files are refused, not their whole folder.
  EXPECT_EQ(check_save_target(app / "notes.csv", own).value(), fs::canonical(app) / "notes.csv");
}

TEST_F(AtomicWrite, TheLongestLegalNameSavesAndLeftoversOfKilledSavesGo) {
  // A temporary is named "." + name + ".tmp-" + six characters, 12 bytes more: 243 gives exactly
  // 255, 244 gives 256 and must be cut.
  for (const std::size_t length : {243u, 244u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".csv";
    ASSERT_TRUE(write_file_atomically(dir_ / name, "x")) << length;
    EXPECT_EQ(read(dir_ / name), "x");
  }
  EXPECT_EQ(entries(), 3u);
  fs::remove_all(dir_);
  fs::create_directories(dir_);

  // A multi-byte name whose temporary name must be cut: the cut never splits a character.
  std::string wide;
  while (wide.size() + 3 <= 250) wide += "轮";
  // 83 characters of 3 bytes make 249, so the name has 252 bytes and its temporary name would need
  // 264.
  wide += ".db";
  ASSERT_TRUE(write_file_atomically(dir_ / wide, "y"));
  EXPECT_EQ(read(dir_ / wide), "y");

  // What a save killed midway leaves, for a short and a long name; and a save of another target
  // still running in another process, which holds its lock.
  const std::string long_name = std::string(250, 'l') + ".csv";
  std::string long_leftover;
  {
    // The temporary name of the long target, learnt from a save that looks at its own file.
    ASSERT_TRUE(replace_file_with(dir_ / long_name, [&](const fs::path& temporary) -> Status {
      long_leftover = temporary.filename().string();
      return {};
    }));
  }
  ASSERT_LE(long_leftover.size(), 255u);
  for (const std::string& leftover : {std::string(".out.csv.tmp-a1B2c3"), long_leftover}) {
    std::ofstream(dir_ / leftover) << std::string(1000, 'z');
  }
  std::ofstream(dir_ / ".out.csv.tmp-LOCKED") << "busy";
  const int busy = ::open((dir_ / ".out.csv.tmp-LOCKED").c_str(), O_RDONLY | O_CLOEXEC);
  // The lock belongs to this open descriptor, so the save's own open of the file conflicts with it
  // even within one process.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  // Eight characters follow "tmp-" instead of six, so this is not a temporary's name and must
  // survive.
  std::ofstream(dir_ / ".out.csv.tmp-toolong1") << "not ours";
  std::ofstream(dir_ / ".other.csv.tmp-a1B2c3") << "another target";

  ASSERT_TRUE(write_file_atomically(dir_ / "out.csv", "new"));
  ASSERT_TRUE(write_file_atomically(dir_ / long_name, "new"));
  EXPECT_FALSE(fs::exists(dir_ / ".out.csv.tmp-a1B2c3"));
  EXPECT_FALSE(fs::exists(dir_ / long_leftover));
  // LOCKED has the right length, so only the held lock spares it.
  EXPECT_TRUE(fs::exists(dir_ / ".out.csv.tmp-LOCKED"));
  EXPECT_TRUE(fs::exists(dir_ / ".out.csv.tmp-toolong1"));
  EXPECT_TRUE(fs::exists(dir_ / ".other.csv.tmp-a1B2c3"));
  ::close(busy);
}

}  // namespace
}  // namespace collector
