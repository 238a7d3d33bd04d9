#include "db/open_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "common/atomic_file.h"
#include "common/local_time.h"

namespace collector::db {
namespace {

constexpr const char* kSideSuffixes[] = {"-journal", "-wal", "-shm"};

bool something_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Never over something that is there: a name taken between the look and the rename fails.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return fail(os_error_text(errno));
  // A file system without the flag: look first.
  if (something_at(to)) return fail(os_error_text(EEXIST));
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return fail(os_error_text(errno));
}

}  // namespace

std::vector<std::filesystem::path> database_files(const std::string& main_file) {
  std::vector<std::filesystem::path> files;
  if (main_file.empty()) return files;
  std::vector<std::filesystem::path> mains{main_file};
  // SQLite keeps the side files of a linked database beside the file the link leads to.
  std::error_code ec;
  if (auto real = std::filesystem::canonical(main_file, ec); !ec && real != mains.front()) mains.push_back(std::move(real));
  for (const auto& main : mains) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) files.emplace_back(main.string() + suffix);
  }
  return files;
}

Result<std::filesystem::path> set_aside_database(const std::filesystem::path& main_file, const Clock& clock) {
  std::string stamp = local_now_string(clock);  // "YYYY-MM-DD HH:MM:SS"
  std::replace(stamp.begin(), stamp.end(), ' ', '_');
  std::erase(stamp, ':');
  const std::string base = main_file.string() + ".unusable-" + stamp;
  auto name_set_free = [](const std::string& name) {
    if (something_at(name)) return false;
    for (const char* suffix : kSideSuffixes) {
      if (something_at(name + suffix)) return false;
    }
    return true;
  };
  std::string aside = base;
  for (int n = 2; !name_set_free(aside); ++n) aside = base + "-" + std::to_string(n);

  COLLECTOR_TRY_STATUS(rename_no_replace(main_file, aside));
  std::vector<std::pair<std::string, std::string>> moved{{main_file.string(), aside}};
  for (const char* suffix : kSideSuffixes) {
    const std::string side = main_file.string() + suffix;
    if (!something_at(side)) continue;
    if (auto status = rename_no_replace(side, aside + suffix); !status) {
      // A journal left beside a new file of the old name would be rolled into it.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)rename_no_replace(it->second, it->first);
      return fail(std::move(status).error());
    }
    moved.emplace_back(side, aside + suffix);
  }
  return std::filesystem::path(aside);
}

}  // namespace collector::db
