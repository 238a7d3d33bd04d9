#include "app_update/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "common/atomic_file.h"

namespace collector::app_update {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 100;

std::string random_name(std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name(prefix);
  for (int i = 0; i < 12; ++i) name += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
  return name;
}

// Locks a descriptor just made under `path`. A cleaner of another run may have taken the lock
// between the making and this call and removed the name: then the caller makes a new one.
bool lock_fresh(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// What `make` answers when the name is taken, or the entry it made went before it could be opened.
constexpr int kTryAnotherName = -2;

// Makes and locks an entry: `make` answers an open descriptor, kTryAnotherName, or -1 with errno
// set.
Result<LockedEntry> create_locked(const fs::path& folder, std::string_view prefix,
                                  const std::function<int(const fs::path&)>& make) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path path = folder / random_name(prefix);
    const int fd = make(path);
    if (fd == kTryAnotherName) continue;
    if (fd < 0) return fail(os_error_text(errno));
    if (lock_fresh(fd)) return LockedEntry(path, fd);
    ::close(fd);  // the cleaner that holds it removes it
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

LockedEntry::LockedEntry(LockedEntry&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

LockedEntry& LockedEntry::operator=(LockedEntry&& other) noexcept {
  if (this != &other) {
    (void)close();  // the entry replaced is abandoned, as in the destructor
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// An entry dropped without close() is being abandoned (its file is a leftover for the next start to
// clear): a failed close has nothing left to protect.
LockedEntry::~LockedEntry() { (void)close(); }

Status LockedEntry::close() {
  if (fd_ < 0) return {};
  if (::close(std::exchange(fd_, -1)) != 0) return fail(os_error_text(errno));
  return {};
}

Result<LockedEntry> create_locked_file(const fs::path& folder, std::string_view prefix, unsigned mode) {
  return create_locked(folder, prefix, [mode](const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    return fd < 0 && errno == EEXIST ? kTryAnotherName : fd;
  });
}

Result<LockedEntry> create_locked_folder(const fs::path& folder, std::string_view prefix) {
  return create_locked(folder, prefix, [](const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return errno == EEXIST ? kTryAnotherName : -1;
    // Between the making and the open, a cleaner of another launch may have found the new folder
    // unlocked and removed it (it is not locked before it is open): then it takes another name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT) return kTryAnotherName;
      ::rmdir(path.c_str());
      errno = error;
    }
    return fd;
  });
}

void remove_abandoned(const fs::path& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(prefix) && name.size() > prefix.size()) names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const fs::path path = folder / name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held {}, named {};
    // Removed only while this run holds its lock, and only when the name still leads to it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      std::error_code ignored;
      if (S_ISDIR(held.st_mode)) {
        fs::remove_all(path, ignored);
      } else if (S_ISREG(held.st_mode)) {
        fs::remove(path, ignored);
      }
    }
    ::close(fd);
  }
}

}  // namespace collector::app_update
