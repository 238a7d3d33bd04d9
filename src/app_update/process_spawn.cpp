#include "app_update/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "common/async.h"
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

namespace {

// A child with standard input from /dev/null and standard output and error into one pipe.
struct CapturedChild {
  pid_t pid = -1;
  int output_fd = -1;  // the pipe's reading end, close-on-exec
};

Result<CapturedChild> spawn_capturing(const std::filesystem::path& program, std::span<const std::string> args) {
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
  return CapturedChild{*pid, pipe_fds[0]};
}

// Keeps at most `cap` bytes; reading goes on past the cap, so that the child never blocks on a
// full pipe.
void keep_output(ProcessOutput& result, std::string_view piece, std::size_t cap) {
  const std::size_t room = cap - std::min(cap, result.output.size());
  if (piece.size() > room) result.truncated = true;
  result.output.append(piece.substr(0, room));
}

}  // namespace

asio::awaitable<Result<ProcessOutput>> run_and_capture_within(std::filesystem::path program,
                                                              std::vector<std::string> args,
                                                              std::size_t output_cap,
                                                              std::chrono::milliseconds limit) {
  const auto child = spawn_capturing(program, args);
  if (!child) co_return fail(child.error());
  const auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor output(executor, child->output_fd);
  // The child's end as a descriptor that turns readable; without one (an old kernel) the end is
  // awaited by waitpid once the output has closed.
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
  std::optional<asio::posix::stream_descriptor> exited;
  if (exit_fd >= 0) exited.emplace(executor, exit_fd);

  ProcessOutput result;
  auto collect = [&]() -> asio::awaitable<void> {
    std::array<char, 4096> buffer;
    for (;;) {
      const auto [error, n] =
          co_await output.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
      keep_output(result, std::string_view(buffer.data(), n), output_cap);
      if (error) break;
    }
    if (exited) (void)co_await exited->async_wait(asio::posix::descriptor_base::wait_read,
                                                  asio::experimental::as_tuple(asio::use_awaitable));
  };
  if (!co_await with_deadline(collect(), limit)) {
    ::kill(child->pid, SIGKILL);
    result.timed_out = true;
  }
  result.exit_code = wait_for(child->pid);
  co_return result;
}

}  // namespace collector::app_update
