#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace collector {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplaces) {
  const fs::path target = dir_ / "out.csv";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(write_file_atomically(target, std::string("a\0b", 3)));
  EXPECT_EQ(read(target), std::string("a\0b", 3));
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), 1u);  // no temporary left behind
}

TEST_F(AtomicWrite, MissingFolderFailsAndLeavesNothing) {
  const auto r = write_file_atomically(dir_ / "missing" / "out.csv", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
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
    std::ofstream(temporary) << "half";
    return fail("disk full");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "disk full");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(), 1u);

  fs::path seen;
  ASSERT_TRUE(replace_file_with(target, [&](const fs::path& temporary) -> Status {
    seen = temporary;
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_EQ(temporary.parent_path(), dir_);
    std::ofstream(temporary) << "new";
    return {};
  }));
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace collector
