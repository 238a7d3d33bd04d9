#pragma once
// The installer download: streams an https address into the installer folder (the local
// application data folder, never the folder that holds the databases), with a progress event
// before the first chunk, after every chunk and at the end, and answers the saved file's path.
//
// A download writes a private temporary file in the folder and renames it over the final name
// only when it is complete: two downloads of one name never write into one file, an installer
// that is being read is never truncated, and a failed download leaves nothing under the final
// name (an earlier complete file of that name stays). The complete file gets execute permission
// for its owner (as far as the umask allows), so the installer can be started. The final name is
// checked before the request (a folder in its place, a name too long), and every download removes
// the temporary files that killed downloads left behind (leftovers.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/json.h"
#include "common/result.h"
#include "net/https_client.h"
#include "ports/event_sink.h"

namespace collector::app_update {

// The payload of `update-download-progress`: `received`, `total`, `percent`, in this order.
struct UpdateDownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the declared length; none when the response declares none
  std::optional<int> percent;          // none when total is none or 0
  friend bool operator==(const UpdateDownloadProgress&, const UpdateDownloadProgress&) = default;
};

void to_json(Json& out, const UpdateDownloadProgress& progress);

// received / total × 100 in double precision, capped at 100, truncated toward zero.
UpdateDownloadProgress download_progress(std::uint64_t received, std::optional<std::uint64_t> total);

// The file name for an address: the last segment of its path as written (percent escapes kept),
// when it is not empty, holds a "." and no ":", and is not "." or ".."; else
// "PelmoraCounterCollector-update-setup.exe". Never fails.
std::string installer_file_name_from_url(std::string_view url);

using ProgressSink = std::function<void(const UpdateDownloadProgress&)>;

struct DownloadRequest {
  std::string url;                                  // trimmed here
  std::optional<std::filesystem::path> folder;      // none: the folder cannot be named
  net::Transport transport;
  net::Limits limits;
};

// The download itself, for any progress sink. Rejections: "download URL is empty", "download URL
// must use HTTPS", the folder's texts, the client's text, "download request failed: {e}",
// "download HTTP {status}", "create file failed: {e}", "download stream failed: {e}", "write file
// failed: {e}", "flush file failed: {e}", "downloaded file is empty".
asio::awaitable<Result<std::string>> download_installer(DownloadRequest request, ProgressSink progress);

// The command body: into the application's local data folder, progress events to `events` (none:
// no events).
asio::awaitable<Result<std::string>> download_update_installer(std::optional<std::filesystem::path> local_data_dir,
                                                               std::shared_ptr<ports::EventSink> events,
                                                               std::string url, net::Transport transport);

}  // namespace collector::app_update
