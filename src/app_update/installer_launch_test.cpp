#include "app_update/installer_launch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app_update/test_files.h"
#include "app_update/texts.h"

namespace collector::app_update {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The launch steps with the verifier and the spawner replaced by recorders.
struct Recorder {
  std::string verified;  // display path the verifier saw
  std::vector<std::string> started;
  std::string refusal;      // verifier answer when not empty
  std::string spawn_error;  // spawner answer when not empty

  Status launch(std::string_view path) {
    return launch_update_installer_process(
        path,
        [this](const std::filesystem::path& file, std::string_view shown) -> Status {
          verified = std::string(shown);
          EXPECT_EQ(file.string(), shown);
          if (!refusal.empty()) return fail(refusal);
          return {};
        },
        [this](const std::filesystem::path& file, std::string_view argument) -> Status {
          started = {file.string(), std::string(argument)};
          if (!spawn_error.empty()) return fail(spawn_error);
          return {};
        });
  }
};

TEST(InstallerLaunch, PathChecksVerifierAndSpawnerInOrder) {
  const TempDir dir;
  const std::string file = (dir / "setup.exe").string();
  write_file(file, "x");
  std::filesystem::create_symlink(file, dir / "link.exe");
  std::filesystem::create_symlink(dir.path(), dir / "link-to-folder");
  std::filesystem::create_symlink(dir / "gone.exe", dir / "dangling.exe");
  const std::string link = (dir / "link.exe").string();

  struct Case {
    const char* what;
    std::string path;
    std::string refusal, spawn_error;
    std::string error;              // empty: answers null
    std::string started;            // the file the spawner got; empty: never reached
  };
  const Case cases[] = {
      {"blank", "", "", "", std::string(texts::kInstallerPathEmpty), ""},
      {"only white space", " \t\u3000\n", "", "", std::string(texts::kInstallerPathEmpty), ""},
      {"blanks around", "  " + file + "\n", "", "", "", file},
      {"missing", dir.path().string() + "/nope.exe ", "", "", texts::installer_not_found(dir.path().string() + "/nope.exe"), ""},
      {"a folder", dir.path().string(), "", "", texts::installer_not_found(dir.path().string()), ""},
      {"a link to a folder", (dir / "link-to-folder").string(), "", "",
       texts::installer_not_found((dir / "link-to-folder").string()), ""},
      {"a dangling link", (dir / "dangling.exe").string(), "", "",
       texts::installer_not_found((dir / "dangling.exe").string()), ""},
      {"a link to a file is that file", link, "", "", "", link},
      {"verifier refusal never reaches the spawner", file, "signature refused for " + file, "",
       "signature refused for " + file, ""},
      {"spawner failure", file, "", "Exec format error (os error 8)",
       texts::launch_failed("Exec format error (os error 8)"), file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    r.refusal = c.refusal;
    r.spawn_error = c.spawn_error;
    const Status answer = r.launch(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.has_value()) << answer.error();
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.error);
    }
    if (c.started.empty()) {
      EXPECT_TRUE(r.started.empty());
    } else {
      EXPECT_EQ(r.started, (std::vector<std::string>{c.started, "/UPDATE"}));
    }
  }
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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

  const Status started = launch_update_installer_process(
      "  " + (dir / "installer.sh").string() + " ", [](const auto&, auto) -> Status { return {}; }, spawn_installer);
  ::close(stray);
  ::close(stray_pipe[0]);
  ::close(stray_pipe[1]);
  ASSERT_TRUE(started.has_value()) << started.error();

  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(report); }));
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
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == '\0'; })) << "state " << process_state(pid);
}

TEST(InstallerLaunch, AFileTheSystemCannotStartGivesTheSystemsError) {
  const TempDir dir;
  write_file(dir / "setup.exe", testing::tiny_pe_image(), false);
  const Status started = launch_update_installer_process(
      (dir / "setup.exe").string(), [](const auto&, auto) -> Status { return {}; }, spawn_installer);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), texts::launch_failed("Permission denied (os error 13)"));
}

}  // namespace
}  // namespace collector::app_update
