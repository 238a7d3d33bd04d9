#include "app_update/installer_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>

#include "app_update/leftovers.h"
#include "app_update/texts.h"
#include "app_update/update_config.h"
#include "common/atomic_file.h"
#include "common/text.h"
#include "net/status_reason.h"

namespace collector::app_update {
namespace {

namespace fs = std::filesystem;

std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  out += text;
  return out;
}

constexpr std::string_view kPartFilePrefix = ".installer-download-";

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    const std::string_view digits = trim(std::string_view(line).substr(6));
    unsigned mask = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
    if (ec == std::errc() && end == digits.data() + digits.size()) return static_cast<mode_t>(mask & 0777);
  }
  return 022;
}

// The download's private file in the installer folder, locked while it is written (so the next
// download tells it from a leftover of a killed run). It holds nothing anyone else reads until
// commit() renames it over the final name; until then its destructor removes it.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& folder) {
    auto entry = create_locked_file(folder, kPartFilePrefix, 0666);
    if (!entry) return fail(std::move(entry).error());
    return PartFile(std::move(*entry));
  }

  PartFile(PartFile&& other) noexcept = default;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (!committed_ && !entry_.path().empty()) ::unlink(entry_.path().c_str());
  }

  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(entry_.fd(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) return fail(std::string(texts::kWriteZero));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Status flush() {
    if (::fsync(entry_.fd()) != 0) return fail(os_error_text(errno));
    return {};
  }

  // An installer is a program: the complete file gets execute permission for its owner, as far
  // as the umask allows, before it takes the final name. The lock is held until after the rename,
  // so no cleaner can take the finished file for a leftover.
  Status commit(const fs::path& target) {
    struct stat info {};
    if (::fstat(entry_.fd(), &info) != 0) return fail(os_error_text(errno));
    const mode_t mode = (info.st_mode & 07777) | (S_IXUSR & ~current_umask());
    if (::fchmod(entry_.fd(), mode) != 0) return fail(os_error_text(errno));
    if (::rename(entry_.path().c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    committed_ = true;
    return entry_.close();
  }

 private:
  explicit PartFile(LockedEntry entry) : entry_(std::move(entry)) {}
  LockedEntry entry_;
  bool committed_ = false;
};

// The target must be able to take a file: checked before the request, so that a folder in the
// way or a name the file system refuses fails at once, not after the whole body has arrived.
Status check_target(const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    return {};
  }
  if (errno == ENOENT) return {};
  return fail(os_error_text(errno));
}

}  // namespace

void to_json(Json& out, const UpdateDownloadProgress& p) {
  out = Json::object();
  out["received"] = p.received;
  out["total"] = p.total ? Json(*p.total) : Json(nullptr);
  out["percent"] = p.percent ? Json(*p.percent) : Json(nullptr);
}

UpdateDownloadProgress download_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  UpdateDownloadProgress p{received, total, std::nullopt};
  if (total && *total > 0) {
    const double percent = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
    p.percent = static_cast<int>(std::min(percent, 100.0));
  }
  return p;
}

std::string installer_file_name_from_url(std::string_view url) {
  const std::string fallback(texts::kDefaultInstallerName);
  CURLU* handle = curl_url();
  if (!handle) return fallback;
  std::string name;
  char* path = nullptr;
  const std::string text(url);
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
    const std::string_view whole(path);
    name = whole.substr(whole.rfind('/') + 1);
  }
  curl_free(path);
  curl_url_cleanup(handle);
  // A name of dots only would name the folder or its parent, not a file in it.
  if (name.empty() || name.find('.') == std::string::npos || name.find(':') != std::string::npos || name == "." ||
      name == "..") {
    return fallback;
  }
  return name;
}

asio::awaitable<Result<std::string>> download_installer(DownloadRequest request, ProgressSink progress) {
  const std::string url(trim(request.url));
  if (url.empty()) co_return fail(std::string(texts::kDownloadUrlEmpty));
  if (!net::has_https_scheme(url)) co_return fail(std::string(texts::kDownloadUrlNotHttps));
  if (!request.folder) co_return fail(std::string(texts::kLocalDataFolderUnknown));
  const fs::path folder = *request.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) co_return fail(os_error_text(ec.value()));

  // The name is one path segment by construction; the test keeps the file inside the folder
  // whatever the name rule becomes.
  std::string name = installer_file_name_from_url(url);
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) name = texts::kDefaultInstallerName;
  const fs::path target = folder / name;
  if (auto usable = check_target(target); !usable) co_return fail(prefixed(texts::kCreateFileFailedPrefix, usable.error().text));
  // Part files of downloads that were killed before they could remove them.
  remove_abandoned(folder, kPartFilePrefix);

  auto client = build_update_http_client(request.transport, request.limits);
  if (!client) co_return fail(std::move(client).error());
  // The request is built before the co_await: g++ 12 frees a braced temporary in a co_await
  // expression twice.
  net::Request get{url, {}};
  auto response = co_await client->send(std::move(get));
  if (!response) co_return fail(response.error().kind, prefixed(texts::kDownloadRequestFailedPrefix, response.error().text));
  const int status = response->head().status;
  if (status < 200 || status > 299) co_return fail(prefixed(texts::kDownloadHttpPrefix, net::status_text(status)));
  const std::optional<std::uint64_t> total = response->head().content_length;

  progress(download_progress(0, total));
  auto part = PartFile::create(folder);
  if (!part) co_return fail(prefixed(texts::kCreateFileFailedPrefix, part.error().text));

  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return fail(chunk.error().kind, prefixed(texts::kDownloadStreamFailedPrefix, chunk.error().text));
    if (!*chunk) break;
    if (auto written = part->write_all(**chunk); !written) {
      co_return fail(prefixed(texts::kWriteFileFailedPrefix, written.error().text));
    }
    received += (*chunk)->size();
    progress(download_progress(received, total));
  }
  if (auto flushed = part->flush(); !flushed) co_return fail(prefixed(texts::kFlushFileFailedPrefix, flushed.error().text));
  if (received == 0) co_return fail(std::string(texts::kDownloadedFileEmpty));
  if (auto placed = part->commit(target); !placed) {
    co_return fail(prefixed(texts::kCreateFileFailedPrefix, placed.error().text));
  }
  progress(download_progress(received, received));
  co_return repair_utf8(target.string());
}

asio::awaitable<Result<std::string>> download_update_installer(std::optional<fs::path> local_data_dir,
                                                               std::shared_ptr<ports::EventSink> events,
                                                               std::string url,
                                                               net::Transport transport) {
  DownloadRequest request{std::move(url), std::move(local_data_dir), std::move(transport), net::Limits{}};
  ProgressSink sink = [events = std::move(events)](const UpdateDownloadProgress& p) {
    if (events) events->emit(texts::kProgressEvent, Json(p));
  };
  co_return co_await download_installer(std::move(request), std::move(sink));
}

}  // namespace collector::app_update
