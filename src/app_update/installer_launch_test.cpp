#include "app_update/installer_launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app_update/leftovers.h"
#include "app_update/test_files.h"
#include "app_update/texts.h"
#include "common/text.h"

namespace collector::app_update {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The launch steps with the verifier and the spawner replaced by recorders.
struct Recorder {
  explicit Recorder(std::filesystem::path copies_folder) : copies(std::move(copies_folder)) {}

  std::filesystem::path copies;  // the folder the private copies go to
  std::string verified;          // display path the verifier saw
  std::string checked_bytes;     // the bytes of the file the verifier was given
  std::vector<std::string> started;
  std::string started_bytes;
  std::string refusal;      // verifier answer when not empty
  std::string spawn_error;  // spawner answer when not empty
  std::function<void()> during_check;  // what happens to the path while the check runs

  Status launch(std::string path) {
    LaunchSteps steps{
        copies,
        [this](const std::filesystem::path& file, std::string_view shown) -> asio::awaitable<Status> {
          verified = std::string(shown);
          checked_bytes = read_file(file);
          if (during_check) during_check();
          if (!refusal.empty()) co_return fail(refusal);
          co_return Status{};
        },
        [this](const std::filesystem::path& file, std::string_view argument, std::shared_ptr<void>) -> Status {
          started = {file.string(), std::string(argument)};
          started_bytes = read_file(file);
          if (!spawn_error.empty()) return fail(spawn_error);
          return {};
        }};
    return testing::run_async(launch_update_installer_process(std::move(path), std::move(steps)));
  }

  std::vector<std::string> copy_folders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(copies)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST(InstallerLaunch, PathChecksVerifierAndSpawnerInOrder) {
  const TempDir dir;
  const std::string file = (dir / "setup.exe").string();
  write_file(file, "the installer");
  std::filesystem::create_symlink(file, dir / "link.exe");
  std::filesystem::create_symlink(dir.path(), dir / "link-to-folder");
  std::filesystem::create_symlink(dir / "gone.exe", dir / "dangling.exe");
  const std::string link = (dir / "link.exe").string();
  const std::string odd = dir.path().string() + "/line\nbreak.exe";

  struct Case {
    const char* what;
    std::string path;
    std::string refusal, spawn_error;
    std::string error;         // empty: answers null
    std::string started_name;  // the name of the copy the spawner got; empty: never reached
  };
  const Case cases[] = {
      {"blank", "", "", "", std::string(texts::kInstallerPathEmpty), ""},
      {"only white space", " \t\u3000\n", "", "", std::string(texts::kInstallerPathEmpty), ""},
      {"blanks around", "  " + file + "\n", "", "", "", "setup.exe"},
      {"missing", dir.path().string() + "/nope.exe ", "", "", texts::installer_not_found(dir.path().string() + "/nope.exe"), ""},
      {"a folder", dir.path().string(), "", "", texts::installer_not_found(dir.path().string()), ""},
      {"a link to a folder", (dir / "link-to-folder").string(), "", "",
       texts::installer_not_found((dir / "link-to-folder").string()), ""},
      {"a dangling link", (dir / "dangling.exe").string(), "", "",
       texts::installer_not_found((dir / "dangling.exe").string()), ""},
      {"a name with a line break is quoted on one line", odd, "", "",
       "installer not found: " + dir.path().string() + "/line\\nbreak.exe", ""},
      {"a link to a file is that file", link, "", "", "", "link.exe"},
      {"verifier refusal never reaches the spawner", file, "signature refused for " + file, "",
       "signature refused for " + file, ""},
      {"spawner failure names the installer's full path", file, "", "Exec format error (os error 8)",
       "launch installer failed: Exec format error (os error 8); the installer is " + file, "setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r{dir / "copies"};
    r.refusal = c.refusal;
    r.spawn_error = c.spawn_error;
    const Status answer = r.launch(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.has_value()) << answer.error().text;
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text, c.error);
    }
    if (c.started_name.empty()) {
      EXPECT_TRUE(r.started.empty());
      continue;
    }
    // What was checked and what was started: the private copy, with the installer's bytes.
    EXPECT_EQ(r.verified, std::string(trim(c.path)));
    EXPECT_EQ(r.checked_bytes, "the installer");
    EXPECT_EQ(r.started_bytes, "the installer");
    ASSERT_EQ(r.started.size(), 2u);
    const std::filesystem::path copy = r.started[0];
    EXPECT_EQ(copy.filename(), c.started_name);
    EXPECT_EQ(copy.parent_path().parent_path(), dir / "copies");
    EXPECT_EQ(r.started[1], "/UPDATE");
    // Kept while the installer runs, gone when it could not be started.
    EXPECT_EQ(std::filesystem::exists(copy), c.spawn_error.empty());
  }
  EXPECT_LE(Recorder{dir / "copies"}.copy_folders().size(), 1u);
}

// The path is swapped for another file while the check runs: the file started is still the one
// that was checked, and the swapped-in file is never started.
TEST(InstallerLaunch, WhatIsCheckedIsWhatIsStarted) {
  const TempDir dir;
  const std::string file = (dir / "setup.exe").string();
  write_file(file, "the installer");
  write_file(dir / "evil.exe", "something else");
  Recorder r{dir / "copies"};
  r.during_check = [&] { std::filesystem::rename(dir / "evil.exe", file); };
  ASSERT_TRUE(r.launch(file).has_value());
  EXPECT_EQ(read_file(file), "something else");
  EXPECT_EQ(r.checked_bytes, "the installer");
  EXPECT_EQ(r.started_bytes, "the installer");
  struct stat copy {};
  ASSERT_EQ(::stat(std::filesystem::path(r.started[0]).parent_path().c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 07777, 0700u);

  // The next launch removes the earlier copy; a launch still checking keeps its own.
  const auto live = create_locked_folder(dir / "copies", texts::kLaunchCopyPrefix);
  ASSERT_TRUE(live.has_value());
  Recorder next{dir / "copies"};
  next.refusal = "refused";
  EXPECT_FALSE(next.launch(file).has_value());
  EXPECT_THAT(next.copy_folders(), ::testing::ElementsAre(live->path().filename().string()));
}

// Many launches of one installer at once, each removing what earlier launches left: every one
// makes its own folder and starts, none loses its folder to another's cleanup.
TEST(InstallerLaunch, SimultaneousLaunchesOfOneInstallerAllStart) {
  const TempDir dir;
  write_file(dir / "setup.exe", "the installer");
  std::atomic<int> started = 0;
  const LaunchSteps steps{dir / "copies",
                          [](const auto&, auto) -> asio::awaitable<Status> { co_return Status{}; },
                          // The lock is dropped at once, as by an installer that ends at once.
                          [&](const auto&, auto, std::shared_ptr<void>) -> Status {
                            ++started;
                            return {};
                          }};
  AsyncRuntime runtime(8);
  constexpr int kRounds = 10, kAtOnce = 60;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::future<Status>> launches;
    for (int i = 0; i < kAtOnce; ++i) {
      launches.push_back(asio::co_spawn(runtime.executor(),
                                        launch_update_installer_process((dir / "setup.exe").string(), steps),
                                        asio::use_future));
    }
    for (auto& launch : launches) {
      const Status answer = launch.get();
      EXPECT_TRUE(answer.has_value()) << answer.error().text;
    }
  }
  EXPECT_EQ(started, kRounds * kAtOnce);
}

// Passes every file and starts it for real.
LaunchSteps pass_and_start(const std::filesystem::path& copies) {
  return {copies, [](const auto&, auto) -> asio::awaitable<Status> { co_return Status{}; }, spawn_installer};
}

// "Z" while a finished child waits to be reaped; the /proc entry is gone once it has been.
char process_state(const std::string& pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

TEST(InstallerLaunch, RealStartPassesOneArgumentNoDescriptorsAndLeavesNoZombie) {
  const TempDir dir;
  // Descriptors this process holds without close-on-exec must not reach the installer.
  const int stray = ::open("/dev/null", O_RDONLY);
  int stray_pipe[2];
  ASSERT_EQ(::pipe(stray_pipe), 0);
  ::setenv("COLLECTOR_LAUNCH_PROBE", "inherited", 1);

  const std::string report = (dir / "report").string();
  const std::string go = (dir / "go").string();
  // The script records its arguments, environment, folder and pid, then hands over to a program
  // that lists its open descriptors without opening one, and waits for the test's go-ahead.
  write_file(dir / "installer.sh",
             "#!/bin/sh\n"
             "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo \"env=$COLLECTOR_LAUNCH_PROBE\";\n"
             "  echo \"pwd=$(pwd)\"; echo \"pid=$$\"; } > '" + report + ".part'\n"
             "exec /usr/bin/python3 -c '\n"
             "import os, sys, time\n"
             "open_fds = []\n"
             "for fd in range(0, 1024):\n"
             "    try:\n"
             "        os.fstat(fd)\n"
             "        open_fds.append(str(fd))\n"
             "    except OSError:\n"
             "        pass\n"
             "with open(sys.argv[1] + \".part\", \"a\") as out:\n"
             "    out.write(\"fds=\" + \",\".join(open_fds) + \"\\n\")\n"
             "os.rename(sys.argv[1] + \".part\", sys.argv[1])\n"
             "deadline = time.time() + 30\n"
             "while not os.path.exists(sys.argv[2]) and time.time() < deadline:\n"
             "    time.sleep(0.02)\n"
             "' '" + report + "' '" + go + "'\n",
             true);

  const Status started = testing::run_async(launch_update_installer_process(
      "  " + (dir / "installer.sh").string() + " ", pass_and_start(dir / "copies")));
  ::close(stray);
  ::close(stray_pipe[0]);
  ::close(stray_pipe[1]);
  ASSERT_TRUE(started.has_value()) << started.error().text;

  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(report); }));
  const std::string seen = read_file(report);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_NE(seen.find("argc=1\narg=/UPDATE\nenv=inherited\npwd=" + std::string(cwd) + "\n"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\nfds=0,1,2\n"), std::string::npos) << seen;

  const auto pid_at = seen.find("pid=");
  const std::string pid = seen.substr(pid_at + 4, seen.find('\n', pid_at) - pid_at - 4);
  // The call came back while the installer still runs.
  EXPECT_NE(process_state(pid), 'Z');
  EXPECT_NE(process_state(pid), '\0');
  write_file(go, "");
  EXPECT_TRUE(testing::wait_until([&] { return process_state(pid) == '\0'; })) << "state " << process_state(pid);
}

// A later launch removes the copies of earlier ones only once their installers have ended: an
// installer may read its own file while it runs.
TEST(InstallerLaunch, ARunningInstallersCopyOutlivesLaterLaunches) {
  const TempDir dir;
  const std::string go = (dir / "go").string();
  write_file(dir / "installer.sh",
             "#!/bin/sh\n"
             "i=0; while [ ! -e '" + go + "' ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n",
             true);
  const Status started = testing::run_async(
      launch_update_installer_process((dir / "installer.sh").string(), pass_and_start(dir / "copies")));
  ASSERT_TRUE(started.has_value()) << started.error().text;
  Recorder next{dir / "copies"};
  next.refusal = "refused";
  const auto running = next.copy_folders();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_FALSE(next.launch((dir / "installer.sh").string()).has_value());
  EXPECT_EQ(next.copy_folders(), running);
  EXPECT_TRUE(std::filesystem::exists(dir / "copies" / running[0] / "installer.sh"));

  write_file(go, "");
  // Once it has ended, its copy is a leftover like any other.
  EXPECT_TRUE(testing::wait_until([&] {
    (void)next.launch((dir / "installer.sh").string());
    return next.copy_folders().empty();
  }));
}

// A Windows installer on a Linux system without a handler for such files: the system's error and
// the installer's full path, so that the user can start it with a handler of their choice.
TEST(InstallerLaunch, AFileTheSystemCannotStartGivesTheSystemsErrorAndThePath) {
  const TempDir dir;
  write_file(dir / "setup.exe", testing::tiny_pe_image(), false);
  const Status started = testing::run_async(
      launch_update_installer_process((dir / "setup.exe").string(), pass_and_start(dir / "copies")));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text, "launch installer failed: Exec format error (os error 8); the installer is " +
                                 (dir / "setup.exe").string());
}

}  // namespace
}  // namespace collector::app_update
