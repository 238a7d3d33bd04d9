#pragma once
// Private files and folders that the update service makes beside the user's installers (a
// download in progress, the copy of an installer being started), and their removal when a run
// that made them was killed before it could remove them itself.
//
// Each one is named with a fixed prefix and a random tail and holds an exclusive lock (flock)
// for as long as its maker uses it. The lock goes with the process, so a later run tells a
// leftover (lock free) from one in use (lock held), in this process or another one.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace collector::app_update {

// A locked entry in use. Closing it (or the process's end) frees the lock; the entry itself stays
// until its maker removes or renames it.
class LockedEntry {
 public:
  LockedEntry() = default;
  LockedEntry(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  LockedEntry(LockedEntry&& other) noexcept;
  LockedEntry& operator=(LockedEntry&& other) noexcept;
  ~LockedEntry();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Frees the lock; fails with the system's error text when the descriptor does not close cleanly.
  Status close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// A new empty file `folder/{prefix}{random}`, created with `mode` (less the umask), open for
// writing and locked. Fails with the system's error text.
Result<LockedEntry> create_locked_file(const std::filesystem::path& folder, std::string_view prefix, unsigned mode);

// A new folder `folder/{prefix}{random}`, only for its owner (0700), locked.
Result<LockedEntry> create_locked_folder(const std::filesystem::path& folder, std::string_view prefix);

// Removes every entry of `folder` whose name starts with `prefix` and whose lock is free, folders
// with what they hold. Links are left alone; failures are ignored (a later run tries again).
void remove_abandoned(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace collector::app_update
