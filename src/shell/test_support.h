#pragma once
// Helpers for the shell's tests: a shell on a temporary profile and a blocking call.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "db/test_support.h"
#include "shell/shell.h"

namespace collector::shell::testing {

using db::testing::TempDir;

// The paths of a profile inside `root`: data/ and state/, each with the application identifier.
AppPaths profile_paths(const std::filesystem::path& root);

// Calls `command` and waits for its answer.
Result<Json> call(Shell& shell, std::string_view command, Json args = Json::object());

// Keeps every event it receives.
class RecordingSink final : public ports::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace collector::shell::testing
