#include "app_update/installer_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

// The download's private file in the installer folder. It holds nothing anyone else reads until
// commit() renames it over the final name; until then its destructor removes it.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& folder) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = ".installer-download-";
      for (int i = 0; i < 12; ++i) name += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
      const fs::path path = folder / name;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) return PartFile(path, fd);
      if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
  }

  PartFile(PartFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) return fail(std::string(texts::kWriteZero));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Status flush() {
    if (::fsync(fd_) != 0) return fail(os_error_text(errno));
    return {};
  }

  Status commit(const fs::path& target) {
    if (::close(std::exchange(fd_, -1)) != 0) return fail(os_error_text(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    path_.clear();
    return {};
  }

 private:
  PartFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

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

  auto client = build_update_http_client(request.transport, request.limits);
  if (!client) co_return fail(std::move(client).error());
  // The request is built before the co_await: g++ 12 frees a braced temporary in a co_await
  // expression twice.
  net::Request get{url, {}};
  auto response = co_await client->send(std::move(get));
  if (!response) co_return fail(prefixed(texts::kDownloadRequestFailedPrefix, response.error().text()));
  const int status = response->head().status;
  if (status < 200 || status > 299) co_return fail(prefixed(texts::kDownloadHttpPrefix, net::status_text(status)));
  const std::optional<std::uint64_t> total = response->head().content_length;

  progress(download_progress(0, total));
  auto part = PartFile::create(folder);
  if (!part) co_return fail(prefixed(texts::kCreateFileFailedPrefix, part.error()));

  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return fail(prefixed(texts::kDownloadStreamFailedPrefix, chunk.error().text()));
    if (!*chunk) break;
    if (auto written = part->write_all(**chunk); !written) {
      co_return fail(prefixed(texts::kWriteFileFailedPrefix, written.error()));
    }
    received += (*chunk)->size();
    progress(download_progress(received, total));
  }
  if (auto flushed = part->flush(); !flushed) co_return fail(prefixed(texts::kFlushFileFailedPrefix, flushed.error()));
  if (received == 0) co_return fail(std::string(texts::kDownloadedFileEmpty));
  if (auto placed = part->commit(target); !placed) {
    co_return fail(prefixed(texts::kCreateFileFailedPrefix, placed.error()));
  }
  progress(download_progress(received, received));
  co_return repair_utf8(target.string());
}

asio::awaitable<Result<std::string>> download_update_installer(shell::AppHandle app, std::string url,
                                                               net::Transport transport) {
  DownloadRequest request{std::move(url), app->paths().local_data_dir, std::move(transport), net::Limits{}};
  ProgressSink sink = [app](const UpdateDownloadProgress& p) { app->emit(texts::kProgressEvent, Json(p)); };
  co_return co_await download_installer(std::move(request), std::move(sink));
}

}  // namespace collector::app_update
