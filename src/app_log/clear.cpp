#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>

#include "app_log/app_log.h"
#include "common/atomic_file.h"
#include "common/local_time.h"

namespace collector::app_log {
namespace {

// The text after the last point of a file name; none for a name without a point, for ".." and
// for a name whose only point is its first character (".log").
bool has_log_extension(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "log";
}

}  // namespace

Result<std::uint32_t> clear_log_files(LogState& state) {
  struct stat info {};
  if (::stat(state.dir.c_str(), &info) != 0) return 0u;

  // Held until the last deletion: a line written meanwhile would reopen today's file only for
  // it to be deleted, and every later line of the day would go to a file no longer on disk.
  auto guard = state.file.lock();
  if (!guard) return fail(guard.error());
  (*guard)->reset();

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(state.dir.c_str()), ::closedir);
  if (!dir) return fail(os_error_text(errno));
  std::uint32_t deleted = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!has_log_extension(entry->d_name)) continue;
    // unlink, not a generic remove: a folder named "x.log" must stay.
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++deleted;
  }
  return deleted;
}

std::vector<std::filesystem::path> log_files(const LogState& state) {
  const auto now = std::chrono::floor<std::chrono::seconds>(state.clock.wall_now());
  const LocalDateTime local = to_local_time(now.time_since_epoch().count());
  const std::string today = format_local_date(LocalDate{local.year, local.month, local.day});
  std::vector<std::filesystem::path> files{state.dir / (today + ".log")};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(state.dir.c_str()), ::closedir);
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (has_log_extension(entry->d_name)) files.push_back(state.dir / entry->d_name);
  }
  return files;
}

}  // namespace collector::app_log
