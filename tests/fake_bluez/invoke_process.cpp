/*
 * Runs a program as a child process with pipes on its standard input and output, and turns its
 * output into JSON values line by line. The constructor spawns the child and send writes to it,
 * while wait_for and finish both pull output through read_more, which fills unread_ and seen_ and
 * sets ended_. A match leaves unread_ but stays in seen_. finish closes the input, so send must
 * not be called after it. Nothing here is locked, so one thread at a time may use an object.
 */
#include "invoke_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace collector::testing {

InvokeProcess::InvokeProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: another child started later (a fake daemon restarted by the test) must not hold
  // the input open, or this one never sees its end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added, so the dup2 calls must precede the
  // closes below. The copies on 0, 1 and 2 do not inherit close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::string error_pattern = "/tmp/collector-invoke-stderr-XXXXXX";
  // mkstemp overwrites the X characters in place, so the string holds the real path only after
  // this call.
  const int error_fd = mkstemp(error_pattern.data());
  if (error_fd < 0) throw std::runtime_error("mkstemp");
  error_file_ = error_pattern;
  posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  posix_spawn_file_actions_addclose(&actions, error_fd);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> all_args = {program};
  all_args.insert(all_args.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once all_args is complete, because a later insertion could move the
  // strings and leave them dangling.
  for (auto& a : all_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(error_fd);
  close(in_pipe[0]);
  // The parent must drop its copy of the write end, or read would never report the end of the
  // child's output.
  close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
}

InvokeProcess::~InvokeProcess() {
  finish();
  std::fputs(error_output().c_str(), stderr);
  unlink(error_file_.c_str());
}

std::string InvokeProcess::error_output() const {
  std::ifstream in(error_file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int InvokeProcess::finish() {
  // The child can be reaped only once, so the stored status answers later calls, including the one
  // from the destructor.
  if (status_) return *status_;
  if (in_ >= 0) close(in_);
  in_ = -1;
  // Reading on lets it finish writing; it ends when its input ends and its tasks are done.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    // At end of output poll returns at once, so without this pause the loop would spin until the
    // child exits.
    if (ended_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
      break;
    }
    // Draining the pipe keeps a child with much left to write from blocking on a full pipe and
    // never exiting.
    read_more(std::chrono::milliseconds(100));
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
  status_ = status;
  return status;
}

void InvokeProcess::send(const nlohmann::json& line) {
  const std::string text = line.dump() + "\n";
  std::size_t done = 0;
  // write may take only part of the text, so the loop continues from the first unsent byte.
  while (done < text.size()) {
    const auto n = write(in_, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("collector-invoke closed its input");
    done += static_cast<std::size_t>(n);
  }
}

// Returns true only when bytes arrived, which need not complete a line. A timeout also gives false
// but leaves ended_ unset, so callers tell the two apart by that flag.
bool InvokeProcess::read_more(std::chrono::milliseconds limit) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[65536];
  const auto n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  // One read may hold several lines or part of one. With {"a":1}, a newline and {"b" pending, the
  // first object is queued and the four characters after the newline wait for the next read. Text
  // that is not JSON is queued as a discarded value instead of throwing.
  for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    auto line = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
    pending_.erase(0, end + 1);
    seen_.push_back(line);
    unread_.push_back(std::move(line));
  }
  return true;
}

std::optional<nlohmann::json> InvokeProcess::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                      std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Each pass starts again from the oldest unread line, so match may see the same line
    // repeatedly and should not count its calls.
    for (auto it = unread_.begin(); it != unread_.end(); ++it) {
      if (match(*it)) {
        auto found = std::move(*it);
        unread_.erase(it);
        return found;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Tested after the scan, so a limit of zero still searches the lines already queued, and so
    // does a wait after the output has ended.
    if (left.count() <= 0 || ended_) return std::nullopt;
    read_more(left);
  }
}

}  // namespace collector::testing
