/*
 * Takes an installer path through an ordered chain of steps that ends with a running process.
 * launch_update_installer supplies the real folder, verifier and spawner, and
 * launch_update_installer_process uses them: open the path, clear abandoned copies, take a locked
 * folder, copy the bytes, verify the copy, start it. A refused path, copy, check or start ends the
 * chain with its error text. The locked folder is shared state: the launch holds it throughout and
 * gives the spawner a share.
 */
#include "app_update/installer_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "app_update/installer_signature.h"
#include "app_update/leftovers.h"
#include "app_update/process_spawn.h"
#include "app_update/texts.h"
#include "common/atomic_file.h"
#include "common/text.h"

namespace collector::app_update {
namespace {

namespace fs = std::filesystem;

// Owns one file descriptor. A negative value means none, so the result of a failed open can be
// wrapped and then tested through get().
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close again what the caller closes itself to see
  // the result of close.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Every byte of `from` (read from its start) into `to`.
Status copy_all(int from, int to) {
  // The kernel's own copy is tried first; when it is not supported here, read and write take over
  // for good. Both ways advance the descriptors' own offsets, so the switch goes on right after
  // the last copied byte.
  bool in_kernel = true;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      n = ::read(from, buffer.data(), buffer.size());
      // write may take only part of the buffer: after 65536 bytes read and 40000 written, the next
      // turn writes the remaining 25536.
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(w < 0 ? os_error_text(errno) : std::string(texts::kWriteZero));
        written += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return {};
  }
}

// The name the copy gets: the installer's own, so that it sees the name it was published under.
std::string copy_name(const fs::path& original) {
  const std::string name = original.filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(texts::kDefaultInstallerName);
  return name;
}

std::string full_path(std::string_view path) {
  std::error_code ignored;
  const fs::path absolute = fs::absolute(fs::path(path), ignored);
  return absolute.empty() ? std::string(path) : absolute.string();
}

}  // namespace

asio::awaitable<Status> launch_update_installer_process(std::string path, LaunchSteps steps) {
  const std::string trimmed(trim(path));
  if (trimmed.empty()) co_return fail(std::string(texts::kInstallerPathEmpty));
  auto launch_failed = [&](std::string_view error) { return fail(texts::launch_failed(error, full_path(trimmed))); };

  // The one open of the path: everything after reads this descriptor or the copy made from it.
  Descriptor original(::open(trimmed.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (original.get() < 0) {
    // Saved first, because the stat below may overwrite errno.
    const int error = errno;
    if (::stat(trimmed.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) co_return fail(texts::installer_not_found(trimmed));
    co_return fail(texts::signature_refused(trimmed, texts::cannot_read(os_error_text(error))));
  }
  // Opening a folder read-only succeeds, so folders have to be turned away here as well.
  if (::fstat(original.get(), &info) != 0 || S_ISDIR(info.st_mode)) co_return fail(texts::installer_not_found(trimmed));
  if (!S_ISREG(info.st_mode)) co_return fail(texts::signature_refused(trimmed, texts::kNotWindowsExecutable));

  std::error_code ec;
  fs::create_directories(steps.copy_folder, ec);
  remove_abandoned(steps.copy_folder, texts::kLaunchCopyPrefix);
  auto made = create_locked_folder(steps.copy_folder, texts::kLaunchCopyPrefix);
  if (!made) co_return launch_failed(made.error().text);
  // Shared with the started installer's reaper, which holds the lock for the installer's life.
  const auto folder = std::make_shared<LockedEntry>(std::move(*made));
  // The copy goes with its folder unless the installer was started from it.
  struct Discard {
    const fs::path& folder;
    bool keep = false;
    // Locals are destroyed in reverse order, so this runs before `folder` lets go, and the copy is
    // removed while the lock is still held.
    ~Discard() {
      std::error_code ignored;
      if (!keep) fs::remove_all(folder, ignored);
    }
  } discard{folder->path()};

  const fs::path copy = folder->path() / copy_name(trimmed);
  {
    // O_EXCL refuses a name that already exists, and the mode includes execute permission because
    // this copy is what gets started.
    Descriptor out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (out.get() < 0) co_return launch_failed(os_error_text(errno));
    if (auto copied = copy_all(original.get(), out.get()); !copied) co_return launch_failed(copied.error().text);
    // Closed before the start: a file open for writing cannot be executed.
    if (::close(out.release()) != 0) co_return launch_failed(os_error_text(errno));
  }

  if (auto verified = co_await steps.verify(copy, trimmed); !verified) co_return verified;
  if (auto started = steps.spawn(copy, texts::kInstallerArgument, folder); !started) {
    co_return launch_failed(started.error().text);
  }
  discard.keep = true;
  co_return Status{};
}

Status spawn_installer(const std::filesystem::path& file, std::string_view argument, std::shared_ptr<void> hold) {
  // The first element is the program's own path, which a process receives as argument zero, so the
  // installer counts one real argument.
  const std::string args[] = {file.string(), std::string(argument)};
  return spawn_detached(file, args, std::move(hold));
}

asio::awaitable<Status> launch_update_installer(std::optional<fs::path> local_data_dir, std::string path) {
  const fs::path copy_folder = local_data_dir.value_or(fs::temp_directory_path());
  LaunchSteps steps{copy_folder,
                    [settings = built_in_signature_settings()](const fs::path& file, std::string_view shown) {
                      // The verifier is a coroutine that may suspend, so it gets its own string
                      // instead of a view into the caller's.
                      return verify_installer_signature(file, std::string(shown), settings);
                    },
                    spawn_installer};
  co_return co_await launch_update_installer_process(std::move(path), std::move(steps));
}

}  // namespace collector::app_update
