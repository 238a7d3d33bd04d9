#pragma once
// Starting programs by argument list, never through a shell: the child gets the given arguments,
// this process's environment and working folder, standard input/output/error and no other
// descriptor, and its signal mask and dispositions back at their defaults.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/result.h"

namespace collector::app_update {

// Starts `program` with `args` (argv[0] is the program path) and returns at once. The child is
// reaped in the background when it ends, so it never lingers as a zombie. Fails with the system's
// error text, "message (os error N)", when the program cannot be started (for example a file the
// system cannot execute).
Status spawn_detached(const std::filesystem::path& program, std::span<const std::string> args);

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
