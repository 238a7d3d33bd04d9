#pragma once
// Starting programs by argument list, never through a shell: the child gets the given arguments,
// this process's environment and working folder, standard input/output/error and no other
// descriptor, and its signal mask and dispositions back at their defaults.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/result.h"

namespace collector::app_update {

// Starts `program` with `args` (argv[0] is the program path) and returns at once. The child is
// reaped in the background when it ends, so it never lingers as a zombie; `hold` is kept until
// then (and dropped at once when the start fails). Fails with the system's error text,
// "message (os error N)", when the program cannot be started (for example a file the system
// cannot execute). The child is not tied to this process: it may outlive it.
Status spawn_detached(const std::filesystem::path& program, std::span<const std::string> args,
                      std::shared_ptr<void> hold = nullptr);

// The two below start helpers: programs this process runs for itself and waits for. A helper
// ends with the process: end_helper_processes() kills every helper still running (the front ends
// call it on their way out), and each helper is told by the system to die with the thread that
// started it, which covers a crash or a kill of the whole process. The threads of the async run
// time live as long as the process, so only the process's end reaches a helper started there.

// Kills (SIGKILL) every helper that has not been reaped yet; their waiters reap them.
void end_helper_processes();

struct ProcessOutput {
  int exit_code = -1;  // -1 when the child did not exit normally (a signal)
  std::string output;  // standard output and standard error together, cut at the cap
  bool truncated = false;
  bool timed_out = false;  // the child was ended at the time limit
};

// Runs `program` with `args`, standard input from /dev/null, collecting at most `output_cap` bytes
// of what it writes; fails with the system's error text when it cannot start. Runs on the async run
// time, without a thread waiting for the child: the output is read as it comes and the child's end
// awaited. A child that has not ended within `limit` is killed by its process id (SIGKILL) and
// reaped; the answer then has `timed_out` set and holds what was read until then.
asio::awaitable<Result<ProcessOutput>> run_and_capture_within(std::filesystem::path program,
                                                              std::vector<std::string> args,
                                                              std::size_t output_cap,
                                                              std::chrono::milliseconds limit);

}  // namespace collector::app_update
