#include "app_update/process_spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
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

Status spawn_detached(const std::filesystem::path& program, std::span<const std::string> args,
                      std::shared_ptr<void> hold) {
  SpawnSetup setup;
  const auto pid = setup.spawn(program, args);
  if (!pid) return fail(pid.error());
  // The child runs on its own; this thread only collects its exit status so that it leaves no
  // zombie behind, and keeps `hold` until then. The process may end first, which is fine.
  std::thread([child = *pid, hold = std::move(hold)]() mutable {
    wait_for(child);
    hold.reset();
  }).detach();
  return {};
}

namespace {

// The helpers started and not yet reaped. A pid leaves the set before it is reaped, so a pid in
// the set is always this process's child (running or a zombie), never a stranger's reused pid.
struct Helpers {
  std::mutex mutex;
  std::unordered_set<pid_t> running;
};

Helpers& helpers() {
  static auto* all = new Helpers;  // never destroyed: a helper may be reaped during the exit
  return *all;
}

int reap_helper(pid_t pid) {
  {
    std::lock_guard lock(helpers().mutex);
    helpers().running.erase(pid);
  }
  return wait_for(pid);
}

[[noreturn]] void give_up(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// The child's side of a helper's start, between the fork and the program: only async-signal-safe
// calls. Never returns; a failed start writes its errno to `report` and exits 127.
[[noreturn]] void become_helper(pid_t parent, int output, int report, const char* program, char* const argv[]) {
  // Out of the way of the standard descriptors, which may have been closed in this process.
  report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  // Dies with the thread that started it; if that is already gone, the signal came before it was
  // asked for, so the child stops on its own.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(report, errno);
  if (::getppid() != parent) ::_exit(127);

  // Standard output and error into the pipe (dup2 onto itself would keep close-on-exec).
  for (const int target : {1, 2}) {
    if (output == target) {
      if (::fcntl(target, F_SETFD, 0) != 0) give_up(report, errno);
    } else if (::dup2(output, target) < 0) {
      give_up(report, errno);
    }
  }
  const int null_input = ::open("/dev/null", O_RDONLY);
  if (null_input < 0) give_up(report, errno);
  if (null_input != 0 && ::dup2(null_input, 0) < 0) give_up(report, errno);
  // Nothing else reaches the program; the report pipe closes by itself when the program starts.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
  ::close_range(static_cast<unsigned>(report + 1), ~0u, 0);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(program, argv, environ);
  give_up(report, errno);
}

}  // namespace

void end_helper_processes() {
  std::lock_guard lock(helpers().mutex);
  for (const pid_t pid : helpers().running) ::kill(pid, SIGKILL);
}

namespace {

// A child with standard input from /dev/null and standard output and error into one pipe.
struct CapturedChild {
  pid_t pid = -1;
  int output_fd = -1;  // the pipe's reading end, close-on-exec
};

// A helper with standard input from /dev/null and standard output and error into one pipe.
// Started by fork and exec rather than posix_spawn, which cannot ask for the death signal.
Result<CapturedChild> spawn_capturing(const std::filesystem::path& program, std::span<const std::string> args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  int report_fds[2];
  if (pipe2(report_fds, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail(os_error_text(error));
  }
  // Everything the child needs is made before the fork: it may not allocate.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  pid_t pid = -1;
  int fork_error = 0;
  {
    // Registered under the same lock that end_helper_processes takes, so none slips past it. All
    // signals stay blocked across the fork: no handler of this process runs in the child.
    std::lock_guard lock(helpers().mutex);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::fork();
    if (pid == 0) become_helper(parent, pipe_fds[1], report_fds[1], program.c_str(), argv.data());
    fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid > 0) helpers().running.insert(pid);
  }
  ::close(pipe_fds[1]);
  ::close(report_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(report_fds[0]);
    return fail(os_error_text(fork_error));
  }
  // The report pipe closes empty when the program has started, or brings the errno of the step
  // that failed.
  int start_error = 0;
  ssize_t n = -1;
  do {
    n = ::read(report_fds[0], &start_error, sizeof start_error);
  } while (n < 0 && errno == EINTR);
  ::close(report_fds[0]);
  if (n > 0) {
    ::close(pipe_fds[0]);
    reap_helper(pid);
    return fail(os_error_text(n == sizeof start_error ? start_error : EIO));
  }
  return CapturedChild{pid, pipe_fds[0]};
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
  result.exit_code = reap_helper(child->pid);
  co_return result;
}

}  // namespace collector::app_update
