#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace collector {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Makes a private temporary file beside `target`, lets `fill` write it, syncs it, renames it over
// the target and syncs the folder. `fill` gets the open descriptor and the temporary path.
Status replace_through_temporary(const std::filesystem::path& target,
                                 const std::function<Status(int fd, const std::filesystem::path&)>& fill) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));

  auto abandon = [&](std::string text) {
    if (fd >= 0) ::close(fd);
    ::unlink(name.data());
    return fail(std::move(text));
  };

  // A file from mkstemp is private (0600). A replaced file keeps its permissions; a new one gets
  // the usual 0644 (reading the umask would mean changing it, which races with other threads).
  struct stat old {};
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return abandon(os_error_text(errno));

  if (auto filled = fill(fd, std::filesystem::path(name.data())); !filled) return abandon(filled.error());
  // The producer may have written through its own descriptor; syncing ours flushes the file's data.
  if (::fsync(fd) != 0) return abandon(os_error_text(errno));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(os_error_text(errno));
  if (::rename(name.data(), target.c_str()) != 0) return abandon(os_error_text(errno));
  // Make the rename itself durable; a failure here does not undo a completed save.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return replace_through_temporary(target, [&](int fd, const std::filesystem::path&) { return write_all(fd, bytes); });
}

Status replace_file_with(const std::filesystem::path& target,
                         const std::function<Status(const std::filesystem::path& temporary)>& produce) {
  return replace_through_temporary(target, [&](int, const std::filesystem::path& temporary) { return produce(temporary); });
}

}  // namespace collector
