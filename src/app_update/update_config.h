#pragma once
// The update check: one HTTPS GET of the update server's configuration record, read strictly,
// its installer address chosen for this platform and checked, answered to the page. Nothing is
// kept between calls.

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/json.h"
#include "common/result.h"
#include "net/https_client.h"

namespace collector::app_update {

// The update server's record. Answered with its nine keys in this order: `version`, `updated`,
// `notes`, `notesZh`, `notesEn`, `downloadUrl`, `downloadUrlWindows`, `downloadUrlMacos`,
// `forceUpdate` (absent texts as null).
struct RemoteUpdateConfig {
  std::string version;
  std::optional<std::string> updated;
  std::optional<std::string> notes;
  std::optional<std::string> notes_zh;
  std::optional<std::string> notes_en;
  std::string download_url;
  std::optional<std::string> download_url_windows;
  std::optional<std::string> download_url_macos;
  bool force_update = false;
  friend bool operator==(const RemoteUpdateConfig&, const RemoteUpdateConfig&) = default;
};

void to_json(Json& out, const RemoteUpdateConfig& config);

// The largest configuration body read; a longer one is not a configuration.
inline constexpr std::size_t kMaxConfigBodyBytes = 1 << 20;

// Reads the record from a whole body: exactly one JSON object (or an array of six to nine values
// in the record's key order), keys matched case-sensitively, unknown keys ignored, a key given
// twice or a byte-order mark rejected; `version` and `downloadUrl` required strings, the other
// texts strings or null, `forceUpdate` true or false when present. The error names what was
// wrong for tests; the command shows none of it.
Result<RemoteUpdateConfig> read_remote_update_config(std::string_view body);

// Chooses this platform's installer address (the trimmed Windows address when it is present and
// not blank, else the trimmed general one) into `download_url`, or fails with "missing platform
// downloadUrl" / "downloadUrl must use HTTPS" (the scheme test is case-sensitive).
Status select_platform_download_url(RemoteUpdateConfig& config);

// Fails with "missing version" when `version` is blank; changes nothing.
Status validate_remote_update_config(const RemoteUpdateConfig& config);

// Steps after the body has arrived: read, choose the address, check; failures with the command's
// texts ("invalid JSON: error decoding response body" for any record that cannot be read).
Result<RemoteUpdateConfig> remote_update_config_from_body(std::string_view body);

// The client both update commands use: 600 s per request, body included, at most 10 redirects,
// no User-Agent. Fails with the client's error text.
Result<net::HttpsClient> build_update_http_client(const net::Transport& transport, net::Limits limits = {});

// Where the update check goes. The product's server unless a test says otherwise.
struct UpdateServer {
  std::string base_url;  // scheme and host, no trailing slash
  net::Transport transport;
  net::Limits limits;
};
UpdateServer product_update_server(net::Transport transport = {});

// The command body: GET {base}/v1/update/config with "Cache-Control: no-cache", then read, choose
// and check. Rejections: the client's text alone; "request failed: {e}"; "HTTP {code} {reason}";
// "invalid JSON: {e}" (e carries nothing of the JSON reader); the texts of the two checks above.
asio::awaitable<Result<RemoteUpdateConfig>> fetch_remote_update_config(UpdateServer server);

}  // namespace collector::app_update
