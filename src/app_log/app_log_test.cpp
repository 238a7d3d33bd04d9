/*
 * Runs the log against real files in a temporary folder, with the time zone fixed to UTC and the
 * clock under the test's control, so whole files can be compared byte for byte. The tests cover
 * the switch file, the line format and change of day, folder failures, clearing (also with a
 * poisoned lock or a racing writer), and the switching command. Since the log switch is shared by
 * the whole process, the fixture turns it on before and after each test.
 */
#include "app_log/app_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "db/test_support.h"

namespace collector::app_log {
namespace {

using db::testing::read_file;
using db::testing::TempDir;
namespace fs = std::filesystem;

std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int ms) {
  using namespace std::chrono;
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// A clock that moves on by one millisecond at every reading, so that two readings for one line
// would straddle a boundary.
class SteppingClock final : public Clock {
 public:
  // The start is kept as a count of the system clock's own ticks, whatever their length.
  explicit SteppingClock(std::chrono::system_clock::time_point start) : next_(start.time_since_epoch().count()) {}
  std::chrono::system_clock::time_point wall_now() const override {
    // fetch_add returns the value before the step, so the first reading is exactly the start time.
    // The millisecond is converted to clock ticks before it is added.
    const auto now = next_.fetch_add(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                         std::chrono::milliseconds(1))
                                         .count());
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now));
  }
  std::chrono::steady_clock::time_point mono_now() const override { return {}; }

 private:
  // Mutable because wall_now is const, yet each reading moves the time on.
  mutable std::atomic<std::int64_t> next_;
};

class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // Day files are named by local date, so the expected names and times hold only in a fixed
    // zone. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    set_log_switch(true);
  }
  void TearDown() override {
    // A TZ that was not set before is removed again rather than left empty, because the two can
    // mean different zones.
    if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    set_log_switch(true);
  }

  fs::path logs() const { return dir_ / "logs"; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(logs())) names.insert(e.path().filename().string());
    return names;
  }

  TempDir dir_;
  ManualClock clock_{utc(2025, 3, 14, 9, 5, 1, 42)};
  std::optional<std::string> saved_tz_;
};

TEST_F(AppLogTest, SwitchFileTable) {
  const struct {
    const char* content;  // null: no file
    bool enabled;
  } cases[] = {
      {"0", false}, {" 0\n", false}, {"\xE3\x80\x80" "0\t", false},  // U+3000 is white space too
      {"1", true},  {"", true},      {"0 0", true}, {"false", true}, {"00", true},
      {"\xFF" "0", true},  // not UTF-8
      {nullptr, true},
  };
  const fs::path flag = dir_ / "log_enabled";
  for (const auto& c : cases) {
    fs::remove(flag);
    if (c.content) std::ofstream(flag, std::ios::binary) << c.content;
    // The switch starts at the opposite of the expected value, so a load that changes nothing
    // fails the case.
    set_log_switch(!c.enabled);
    load_log_enabled_flag(flag);
    EXPECT_EQ(log_enabled(), c.enabled) << (c.content ? c.content : "(missing)");
  }
  // Unreadable (a folder in its place), and no folder known at all: on.
  fs::remove(flag);
  fs::create_directories(flag);
  set_log_switch(false);
  load_log_enabled_flag(flag);
  EXPECT_TRUE(log_enabled());
  set_log_switch(false);
  load_log_enabled_flag(log_enabled_flag_path(std::nullopt));
  EXPECT_TRUE(log_enabled());
}

TEST_F(AppLogTest, WritesLinesIntoTheDayFileAndNothingWhileOff) {
  LogState state(logs(), clock_);
  set_log_switch(false);
  write_app_log_line(state, "INFO", "dropped");
  // The switch is checked before the folder is created, so a dropped line leaves no trace on disk.
  EXPECT_FALSE(fs::exists(logs()));

  set_log_switch(true);
  write_app_log_line(state, "INFO", "BLE scan started");
  // 1.042 s plus 1.958 s is exactly 3.000 s, which shows the carry into the seconds and the
  // padding of zero milliseconds.
  clock_.advance(std::chrono::milliseconds(1958));
  write_app_log_line(state, "INFO", "two\tparts [x]");
  EXPECT_EQ(read_file(logs() / "2025-03-14.log"),
            "[2025-03-14 09:05:01.042] [INFO] BLE scan started\n[2025-03-14 09:05:03.000] [INFO] two\tparts [x]\n");
}

TEST_F(AppLogTest, EachLineLandsInTheFileOfItsOwnTime) {
  // One reading per line puts the third line exactly at midnight. A second reading for any line
  // would shift the times and could split a line's date from its file.
  SteppingClock clock(utc(2025, 3, 14, 23, 59, 59, 998));
  LogState state(logs(), clock);
  write_app_log_line(state, "INFO", "a");  // 23:59:59.998
  write_app_log_line(state, "INFO", "b");  // 23:59:59.999
  write_app_log_line(state, "INFO", "c");  // 00:00:00.000 of the next day
  EXPECT_EQ(read_file(logs() / "2025-03-14.log"),
            "[2025-03-14 23:59:59.998] [INFO] a\n[2025-03-14 23:59:59.999] [INFO] b\n");
  EXPECT_EQ(read_file(logs() / "2025-03-15.log"), "[2025-03-15 00:00:00.000] [INFO] c\n");
  // The held file was replaced at the change of day, not merely written beside the old one.
  EXPECT_EQ((*state.file.lock())->value().date(), "2025-03-15");
}

TEST_F(AppLogTest, UncreatableFolderIsReportedPerLine) {
  std::ofstream(dir_ / "blocker") << "a file where the folder should be";
  // The parent is a regular file, so creating the folder fails with "Not a directory", which is
  // error 20 on Linux.
  LogState state(dir_ / "blocker" / "logs", clock_);
  ::testing::internal::CaptureStderr();
  write_app_log_line(state, "INFO", "one");
  write_app_log_line(state, "INFO", "two");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[AppLog] create log dir failed: Not a directory (os error 20)\n", 0), 0u) << err;
  // Nothing is held after a failure, so the second line tries again and reports again.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST_F(AppLogTest, ClearDeletesExactlyTheLogFiles) {
  LogState state(logs(), clock_);
  // With no folder yet, clearing answers 0 and does not create one.
  EXPECT_EQ(clear_log_files(state).value(), 0u);
  EXPECT_FALSE(fs::exists(logs()));
  // What no save may replace: today's file before it is made, and whatever clearing would delete.
  EXPECT_EQ(log_files(state), std::vector<fs::path>{logs() / "2025-03-14.log"});

  write_app_log_line(state, "INFO", "held open");  // today's file, 2025-03-14.log
  // The near misses: the extension match is case-sensitive, a name that is only ".log" has no
  // extension in std::filesystem, and "x.log.txt" ends in another one.
  for (const char* name : {"a.b.log", "notes.LOG", ".log", "x.log.txt"}) std::ofstream(logs() / name) << "x";
  fs::create_directories(logs() / "x.log");
  std::set<std::string> own;
  for (const auto& file : log_files(state)) own.insert(fs::relative(file, logs()).string());
  // The list goes by extension, so the folder x.log is in it as well.
  EXPECT_EQ(own, (std::set<std::string>{"2025-03-14.log", "a.b.log", "x.log"}));

  // The two are today's file and a.b.log; the folder x.log stays and is not counted.
  EXPECT_EQ(clear_log_files(state).value(), 2u);
  EXPECT_EQ(entries(), (std::set<std::string>{"notes.LOG", ".log", "x.log.txt", "x.log"}));
  // Nothing may stay open after a clear: on Linux a held descriptor would keep accepting lines for
  // a file that no longer has a name.
  EXPECT_FALSE((*state.file.lock())->has_value());

  write_app_log_line(state, "INFO", "after");
  EXPECT_EQ(read_file(logs() / "2025-03-14.log"), "[2025-03-14 09:05:01.042] [INFO] after\n");
}

TEST_F(AppLogTest, ClearOnAPoisonedLockFails) {
  LogState state(logs(), clock_);
  write_app_log_line(state, "INFO", "x");
  (*state.file.lock()).poison();
  // The poisoned lock is an error for the clear, which has a result to return, while the writer
  // below drops its line without a word. The file must stay as it was in both cases.
  EXPECT_EQ(clear_log_files(state).error().text, "poisoned lock: another task failed inside");
  write_app_log_line(state, "INFO", "dropped silently");
  EXPECT_EQ(read_file(logs() / "2025-03-14.log"), "[2025-03-14 09:05:01.042] [INFO] x\n");
}

// Lines written while a clear runs never end up in a deleted file: after the clear, the next
// line is on disk.
TEST_F(AppLogTest, LinesRacingAClearAreNotLostAfterIt) {
  LogState state(logs(), clock_);
  // The outcome depends on thread timing, so the race is repeated to meet different interleavings.
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) write_app_log_line(state, "INFO", "busy");
    });
    ASSERT_TRUE(clear_log_files(state));
    stop = true;
    // The writer must have ended before the marker is written, or a late "busy" line could follow
    // it and break the check on the file's end.
    writer.join();
    write_app_log_line(state, "INFO", "marker");
    ASSERT_TRUE(read_file(logs() / "2025-03-14.log").ends_with("[INFO] marker\n")) << "round " << round;
  }
}

TEST_F(AppLogTest, SwitchingWritesItsLinesInOrder) {
  LogState state(logs(), clock_);
  // The folder "data" does not exist yet, so storing the switch has to create it.
  const fs::path flag = dir_ / "data" / "log_enabled";

  ASSERT_TRUE(set_log_enabled(flag, state, false));
  EXPECT_FALSE(log_enabled());
  EXPECT_EQ(read_file(flag), "0");
  // Had this call logged again, a second "logging disabled" line would show in the file compared
  // below.
  ASSERT_TRUE(set_log_enabled(flag, state, false));  // already off: nothing more is written
  write_app_log_line(state, "INFO", "while off");
  // The step of one second gives the two switch lines different times, 09:05:01.042 and
  // 09:05:02.042.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(set_log_enabled(flag, state, true));
  EXPECT_TRUE(log_enabled());
  EXPECT_EQ(read_file(flag), "1");
  EXPECT_EQ(read_file(logs() / "2025-03-14.log"),
            "[2025-03-14 09:05:01.042] [INFO] logging disabled\n[2025-03-14 09:05:02.042] [INFO] logging enabled\n");

  // Turned off by hand first, so only the stored "1" can turn it on again.
  set_log_switch(false);
  load_log_enabled_flag(flag);  // the next start reads what was stored
  EXPECT_TRUE(log_enabled());
}

TEST_F(AppLogTest, UnwritableSwitchFileFailsTheCommandButTheSwitchStillChanges) {
  LogState state(logs(), clock_);
  const fs::path flag = dir_ / "log_enabled";
  fs::create_directories(flag / "in-the-way");  // a non-empty folder cannot be replaced by a file

  const auto result = set_log_enabled(flag, state, false);
  ASSERT_FALSE(result.has_value());
  // Only the marker of a system error is checked, because the wording before it depends on which
  // step failed.
  EXPECT_NE(result.error().text.find("(os error"), std::string::npos) << result.error().text;
  EXPECT_FALSE(log_enabled());

  // Without a data folder the switch changes for this run and the command succeeds.
  EXPECT_TRUE(set_log_enabled(std::nullopt, state, true));
  EXPECT_TRUE(log_enabled());
}

}  // namespace
}  // namespace collector::app_log
