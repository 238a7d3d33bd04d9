/*
 * Appends each log call as one line to the file of the current local day. The writer checks the
 * process-wide switch, locks the file in LogState, and reads the clock once for both the date and
 * the line's time. While the date matches, the open descriptor is reused; otherwise the folder is
 * created if needed and a new file is opened. If that fails, the line is dropped with a report on
 * standard error, and the next call tries again.
 */
#include "app_log/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "app_log/texts.h"
#include "common/atomic_file.h"
#include "common/local_time.h"

namespace collector::app_log {
namespace {

void report(std::string_view prefix, const std::string& error) {
  std::string line(prefix);
  line += error;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct LineTime {
  std::string date;  // "%Y-%m-%d"
  std::string time;  // "%Y-%m-%d %H:%M:%S.mmm"
};

// Date and time text from one reading of the clock, so a line never lands in another day's file.
LineTime line_time(const Clock& clock) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(clock.wall_now().time_since_epoch()).count();
  std::int64_t seconds = since_epoch / 1000;
  std::int64_t millis = since_epoch % 1000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1 ms
  // gives 0 s and -1 ms, corrected here to -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const LocalDateTime local = to_local_time(seconds);
  LineTime out;
  out.date = format_local_date(LocalDate{local.year, local.month, local.day});
  out.time = format_local_datetime(local);
  out.time += '.';
  // Three digits with leading zeros: 42 becomes "042".
  out.time += static_cast<char>('0' + millis / 100);
  out.time += static_cast<char>('0' + millis / 10 % 10);
  out.time += static_cast<char>('0' + millis % 10);
  return out;
}

// Write-all: an interrupted write is retried; any other error, or no progress, ends the attempt.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

DayFile& DayFile::operator=(DayFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    date_ = std::move(other.date_);
    // The source is left with -1, so its destructor does not close the descriptor taken over here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DayFile::~DayFile() {
  if (fd_ >= 0) ::close(fd_);
}

void write_app_log_line(LogState& state, std::string_view level, std::string_view message) {
  if (!log_enabled()) return;
  auto guard = state.file.lock();
  if (!guard) return;  // poisoned: the line is dropped silently
  auto& held = **guard;
  // Read after the lock is taken, so that waiting writers get their times in the order their lines
  // are written.
  const LineTime now = line_time(state.clock);
  if (!held || held->date() != now.date) {
    std::error_code ec;
    std::filesystem::create_directories(state.dir, ec);
    if (ec) {
      report(texts::kCreateDirFailed, os_error_text(ec.value()));
      return;
    }
    const auto path = state.dir / (now.date + ".log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      report(texts::kOpenFileFailed, os_error_text(errno));
      return;
    }
    held.emplace(now.date, fd);  // closes the file of the earlier day
  }
  std::string line;
  line.reserve(now.time.size() + level.size() + message.size() + 8);
  line += '[';
  line += now.time;
  line += "] [";
  line += level;
  line += "] ";
  line += message;
  line += '\n';
  // The line goes out as a single buffer, so normally one append carries all of it.
  write_all(held->fd(), line);
}

}  // namespace collector::app_log
