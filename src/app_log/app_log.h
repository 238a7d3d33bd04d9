#pragma once
// The daily file log: one writer, one file per local day under the log folder, and a
// process-wide switch kept in the file "log_enabled". The writer never fails towards its caller;
// its own troubles go to standard error with the prefix "[AppLog]".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace collector::app_log {

// The day file held open by the writer, with the local date "%Y-%m-%d" it belongs to.
class DayFile {
 public:
  DayFile(std::string date, int fd) : date_(std::move(date)), fd_(fd) {}
  DayFile(DayFile&& other) noexcept : date_(std::move(other.date_)), fd_(std::exchange(other.fd_, -1)) {}
  DayFile& operator=(DayFile&& other) noexcept;
  ~DayFile();
  const std::string& date() const { return date_; }
  int fd() const { return fd_; }

 private:
  std::string date_;
  int fd_;
};

// `logState`: the log folder (never changes after start-up) and, behind a mutex that remembers
// a holder's failure, the open day file.
struct LogState {
  explicit LogState(std::filesystem::path log_dir, const Clock& log_clock = system_clock())
      : dir(std::move(log_dir)), clock(log_clock) {}
  const std::filesystem::path dir;
  const Clock& clock;
  sql::PoisonableMutex<std::optional<DayFile>> file;
};

// The process-wide switch: on at process start, read without a lock.
bool log_enabled();
void set_log_switch(bool on);

// "log_enabled" in the application data folder, or none when that folder is unknown.
std::optional<std::filesystem::path> log_enabled_flag_path(const std::optional<std::filesystem::path>& app_data_dir);

// Sets the switch from the switch file: off exactly when the file's trimmed text is "0"; a
// missing or unreadable file, or none at all, leaves the log on.
void load_log_enabled_flag(const std::optional<std::filesystem::path>& flag_path);

// Appends "[%Y-%m-%d %H:%M:%S.mmm] [LEVEL] message\n" to the day file of the line's own time.
// Does nothing while the switch is off; never fails.
void write_app_log_line(LogState& state, std::string_view level, std::string_view message);

// `set_log_enabled`: "logging disabled" is written while the log is still on, "logging enabled"
// once it is on again. The switch changes at once and stays changed for this run even when the
// switch file cannot be written; that failure is the command's error text.
Status set_log_enabled(const std::optional<std::filesystem::path>& flag_path, LogState& state, bool enabled);

// `clear_log_files`: closes the day file and deletes every file in the log folder whose
// extension is exactly "log"; answers how many were deleted (0 when the folder does not exist).
// The file mutex is held throughout, so no line can reopen a file that is about to be deleted.
Result<std::uint32_t> clear_log_files(LogState& state);

// The log's files, which no save may replace: today's day file, there yet or not, and every file
// of the folder that clear_log_files would delete.
std::vector<std::filesystem::path> log_files(const LogState& state);

}  // namespace collector::app_log
