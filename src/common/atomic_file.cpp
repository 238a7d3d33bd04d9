#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "common/texts.h"

namespace collector {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

namespace fs = std::filesystem;

constexpr int kUmaskUnknown = -1;
std::atomic<int> g_umask{kUmaskUnknown};

// Without init_file_writes (a test program), /proc tells the umask without changing it.
int umask_from_proc() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    unsigned value = 0;
    bool digits = false;
    for (const char c : line.substr(6)) {
      if (c >= '0' && c <= '7') {
        value = value * 8 + static_cast<unsigned>(c - '0');
        digits = true;
      }
    }
    if (digits) return static_cast<int>(value & 0777);
  }
  return 022;
}

// A temporary file is the target's name, hidden, with this and six random characters after it.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomLength = 6;  // mkostemp's XXXXXX

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// The temporary name of a save of `name`, without its random part: "." + name; for a name too
// long to take the extra bytes within the folder's limit, the name's head and a hash of all of
// it, so that two long names with the same head never share temporary files.
std::string temporary_stem(const std::string& name, std::size_t name_max, std::size_t side_suffix) {
  const std::size_t extra = 1 + kTemporaryMark.size() + kRandomLength + side_suffix;
  if (name.size() + extra <= name_max) return "." + name;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash;
  std::uint64_t h = fnv1a(name);
  for (int i = 0; i < 16; ++i, h >>= 4) hash += kHex[h & 15];
  std::size_t keep = name_max > extra + 1 + hash.size() ? name_max - extra - 1 - hash.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // whole characters
  return "." + name.substr(0, keep) + "~" + hash;
}

std::size_t name_limit(const fs::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::size_t longest(std::span<const std::string_view> suffixes) {
  std::size_t most = 0;
  for (const auto suffix : suffixes) most = std::max(most, suffix.size());
  return most;
}

void unlink_side_files(const std::string& temporary, std::span<const std::string_view> side_suffixes) {
  for (const auto suffix : side_suffixes) ::unlink((temporary + std::string(suffix)).c_str());
}

// Removes temporary files of earlier saves of this target whose process died midway (a database
// copy can leave hundreds of megabytes), with the side files their producer made beside them.
// Every save holds an exclusive lock on its temporary file for as long as the file has that name,
// so one that can be locked belongs to no running save; a side file whose temporary file is gone
// belongs to none either.
void remove_leftovers(const fs::path& folder, const std::string& stem, std::span<const std::string_view> side_suffixes) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = stem + std::string(kTemporaryMark);
  std::vector<std::string> temporaries;
  std::vector<std::string> orphans;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() < prefix.size() + kRandomLength || !name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size() + kRandomLength);
    const std::string path = (folder / std::string(name)).string();
    if (rest.empty()) {
      temporaries.push_back(path);
    } else if (std::find(side_suffixes.begin(), side_suffixes.end(), rest) != side_suffixes.end()) {
      orphans.push_back(path.substr(0, path.size() - rest.size()));
    }
  }
  ::closedir(dir);
  for (const auto& path : temporaries) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
      unlink_side_files(path, side_suffixes);
    }
    ::close(fd);
  }
  for (const auto& temporary : orphans) {
    struct stat st {};
    if (::lstat(temporary.c_str(), &st) != 0 && errno == ENOENT) unlink_side_files(temporary, side_suffixes);
  }
}

// Makes a private temporary file beside `target`, lets `fill` write it, syncs it, renames it over
// the target and syncs the folder. `fill` gets the open descriptor and the temporary path, and may
// make files named the temporary path followed by one of `side_suffixes`.
Status replace_through_temporary(const fs::path& target, const std::function<Status(int fd, const fs::path&)>& fill,
                                 std::span<const std::string_view> side_suffixes = {}) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string stem = temporary_stem(target.filename().string(), name_limit(folder), longest(side_suffixes));
  remove_leftovers(folder, stem, side_suffixes);
  std::string pattern = (folder / (stem + std::string(kTemporaryMark) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));

  auto abandon = [&](std::string text) {
    ::unlink(name.data());
    unlink_side_files(name.data(), side_suffixes);
    if (fd >= 0) ::close(fd);
    return fail(std::move(text));
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return abandon(os_error_text(errno));

  // A replaced file keeps its permissions; a new one gets what the umask allows.
  struct stat old {};
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : new_file_mode();
  if (::fchmod(fd, mode) != 0) return abandon(os_error_text(errno));

  if (auto filled = fill(fd, fs::path(name.data())); !filled) return abandon(filled.error().text);
  // The producer may have written through its own descriptor; syncing ours flushes the file's data.
  if (::fsync(fd) != 0) return abandon(os_error_text(errno));
  // Renamed while still open and locked, so that no other save takes it for a leftover.
  if (::rename(name.data(), target.c_str()) != 0) return abandon(os_error_text(errno));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(os_error_text(errno));
  // Make the rename itself durable; a failure here does not undo a completed save.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// `path` with every symbolic link in its last component followed to the file it names (which
// need not exist); ELOOP after 40 links, as the system counts.
Result<fs::path> follow_links(fs::path path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == 40) return fail(os_error_text(ELOOP));
    std::error_code ec;
    const fs::path link = fs::read_symlink(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

// `path` with its folder resolved through links and "..", when the folder exists.
fs::path resolve_folder(const fs::path& path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  return ec ? path.lexically_normal() : folder / path.filename();
}

// Where a file lies: its folder's identity and its name. Every spelling of one place gives the
// same, also one through a bind mount or a linked folder, and also while no file is there yet.
struct Place {
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
  std::string name;
  bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(const fs::path& path) {
  struct stat folder {};
  if (::stat((path.has_parent_path() ? path.parent_path() : fs::path(".")).c_str(), &folder) != 0) return {};
  return Place{folder.st_dev, folder.st_ino, path.filename().string()};
}

}  // namespace

void init_file_writes() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  g_umask.store(static_cast<int>(mask & 0777));
  ::signal(SIGXFSZ, SIG_IGN);
}

mode_t new_file_mode() {
  int mask = g_umask.load();
  if (mask == kUmaskUnknown) {
    mask = umask_from_proc();
    g_umask.store(mask);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail(os_error_text(EIO));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<fs::path> check_save_target(const fs::path& chosen, std::span<const fs::path> own_files) {
  const std::string shown = repair_utf8(chosen.string());
  std::error_code ec;
  const fs::path absolute = fs::absolute(chosen, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const fs::path target = resolve_folder(COLLECTOR_TRY(follow_links(absolute)));
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const auto place = place_of(target);
  for (const auto& own : own_files) {
    auto own_target = follow_links(fs::absolute(own, ec));
    if (!own_target) continue;
    struct stat own_st {};
    const bool same_file =
        exists && ::stat(own_target->c_str(), &own_st) == 0 && own_st.st_dev == st.st_dev && own_st.st_ino == st.st_ino;
    if (same_file || (place && place_of(*own_target) == place) || resolve_folder(*own_target) == target) {
      return fail(std::string(texts::kSaveTargetIsOwnFile) + shown);
    }
  }
  if (exists && !S_ISREG(st.st_mode)) return fail(std::string(texts::kSaveTargetNotRegular) + shown);
  return target;
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  return replace_through_temporary(target, [&](int fd, const fs::path&) { return write_all(fd, bytes); });
}

Status replace_file_through(const fs::path& target, const std::function<Status(int fd)>& fill) {
  return replace_through_temporary(target, [&](int fd, const fs::path&) { return fill(fd); });
}

Status replace_file_with(const fs::path& target, const std::function<Status(const fs::path& temporary)>& produce,
                         std::span<const std::string_view> side_suffixes) {
  return replace_through_temporary(
      target, [&](int, const fs::path& temporary) { return produce(temporary); }, side_suffixes);
}

}  // namespace collector
