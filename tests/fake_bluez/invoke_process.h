#pragma once
// build/collector-invoke as a child process of a test: JSON lines written to its standard input one
// at a time, its answers and events read back as they come, every wait bounded.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace collector::testing {

class InvokeProcess {
 public:
  // Starts `program` with `args` and this process's environment plus `env` ("NAME=value").
  InvokeProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~InvokeProcess();  // finish(), when the test did not

  // Closes its input and waits for it to end, reading on (SIGTERM after a generous bound); its
  // wait status (see waitpid).
  int finish();
  // What it wrote to its standard error (kept in a file, shown again when this object goes).
  std::string error_output() const;

  void send(const nlohmann::json& line);
  // The first line not read yet for which `match` holds (lines before it are kept for later
  // waits), or none when none came within `limit`.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds limit);
  // Every line read so far, in order.
  const std::vector<nlohmann::json>& seen() const { return seen_; }

 private:
  bool read_more(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  std::string error_file_;
  std::optional<int> status_;  // once it has ended
  int in_ = -1;
  int out_ = -1;
  bool ended_ = false;  // its output ended
  std::string pending_;
  std::deque<nlohmann::json> unread_;
  std::vector<nlohmann::json> seen_;
};

}  // namespace collector::testing
