#include "app_update/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/atomic_file.h"

extern char** environ;

namespace collector::app_update {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (posix_spawn_file_actions_init(&actions_) != 0) {
      if (ok_) posix_spawnattr_destroy(&attr_);
      ok_ = false;
      return;
    }
    if (!ok_) {
      posix_spawn_file_actions_destroy(&actions_);
      return;
    }
    // A child must not inherit the blocked signals of whichever thread starts it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    if (!ok_) return;
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  // Starts the child; only descriptors 0 to 2 survive into it, whatever the rest of the process
  // opened without close-on-exec.
  Result<pid_t> spawn(const std::filesystem::path& program, std::span<const std::string> args) {
    if (!ok_) return fail(os_error_text(ENOMEM));
    if (const int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); e != 0) return fail(os_error_text(e));
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int e = posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ); e != 0) {
      return fail(os_error_text(e));
    }
    return pid;
  }

 private:
  bool ok_ = false;
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
};

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, std::span<const std::string> args) {
  SpawnSetup setup;
  const auto pid = setup.spawn(program, args);
  if (!pid) return fail(pid.error());
  // The child runs on its own; this thread only collects its exit status so that it leaves no
  // zombie behind. The process may end first, which is fine.
  std::thread([child = *pid] { wait_for(child); }).detach();
  return {};
}

Result<ProcessOutput> run_and_capture(const std::filesystem::path& program, std::span<const std::string> args,
                                      std::size_t output_cap) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Result<pid_t> pid = fail(std::string());
  {
    SpawnSetup setup;
    if (setup.ok()) {
      posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(setup.actions(), pipe_fds[1], 1);
      posix_spawn_file_actions_adddup2(setup.actions(), pipe_fds[1], 2);
    }
    pid = setup.spawn(program, args);
  }
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return fail(pid.error());
  }

  ProcessOutput result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep reading past the cap, so that the child never blocks on a full pipe.
    const std::size_t room = output_cap - std::min(output_cap, result.output.size());
    if (static_cast<std::size_t>(n) > room) result.truncated = true;
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(pipe_fds[0]);
  result.exit_code = wait_for(*pid);
  return result;
}

}  // namespace collector::app_update
