/*
 * Fetches the update record, reads it strictly and turns it back into JSON for the page. A fetch
 * sends one request, accepts only a 2xx status, reads a capped body and passes it on to be read,
 * given its installer address and checked for a version. The object and the array form are both
 * mapped onto one array of nine pointers in kKeys order, so type checks and required keys are
 * handled once for both. The first failing step ends the run, and its text is the rejection the
 * page sees.
 */
#include "app_update/update_config.h"

#include <array>

#include "app_update/texts.h"
#include "common/text.h"
#include "net/endpoints.h"
#include "net/status_reason.h"

namespace collector::app_update {
namespace {

// The record's keys in the order of the answer and of the array form.
constexpr std::array<std::string_view, 9> kKeys = {"version",     "updated",          "notes",
                                                   "notesZh",     "notesEn",          "downloadUrl",
                                                   "downloadUrlWindows", "downloadUrlMacos", "forceUpdate"};
// An array must reach index 5, `downloadUrl`, the last required key; only the three values after
// it may be left off.
constexpr std::size_t kRequiredArrayValues = 6;

// A null pointer stands for an absent key. A JSON null arrives as a real value and fails the
// string test, so the two give different errors.
Result<std::string> required_text(const Json* value, std::string_view key) {
  if (!value) return fail(missing_field_text(key));
  if (!value->is_string()) return fail(invalid_type_text(*value, "a string"));
  return value->get<std::string>();
}

// An absent key and a JSON null both become an empty optional, while an empty string stays a
// present text.
Result<std::optional<std::string>> optional_text(const Json* value) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalid_type_text(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

// Stricter than optional_text: an absent key gives false, but a JSON null is refused as a wrong
// type.
Result<bool> flag(const Json* value) {
  if (!value) return false;
  if (!value->is_boolean()) return fail(invalid_type_text(*value, "a boolean"));
  return value->get<bool>();
}

// The indexes are positions in kKeys, so a key that moves there must move here too. Fields are
// read in that order, and the first bad one decides the error.
Result<RemoteUpdateConfig> read_fields(const std::array<const Json*, 9>& v) {
  RemoteUpdateConfig c;
  c.version = COLLECTOR_TRY(required_text(v[0], kKeys[0]));
  c.updated = COLLECTOR_TRY(optional_text(v[1]));
  c.notes = COLLECTOR_TRY(optional_text(v[2]));
  c.notes_zh = COLLECTOR_TRY(optional_text(v[3]));
  c.notes_en = COLLECTOR_TRY(optional_text(v[4]));
  c.download_url = COLLECTOR_TRY(required_text(v[5], kKeys[5]));
  c.download_url_windows = COLLECTOR_TRY(optional_text(v[6]));
  c.download_url_macos = COLLECTOR_TRY(optional_text(v[7]));
  c.force_update = COLLECTOR_TRY(flag(v[8]));
  return c;
}

// A 304 is refused here like any other status outside 200 to 299.
bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

// The assignment order is the key order of the answer, so moving a line changes the text the page
// gets.
void to_json(Json& out, const RemoteUpdateConfig& c) {
  auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  out = Json::object();
  out["version"] = c.version;
  out["updated"] = text(c.updated);
  out["notes"] = text(c.notes);
  out["notesZh"] = text(c.notes_zh);
  out["notesEn"] = text(c.notes_en);
  out["downloadUrl"] = c.download_url;
  out["downloadUrlWindows"] = text(c.download_url_windows);
  out["downloadUrlMacos"] = text(c.download_url_macos);
  out["forceUpdate"] = c.force_update;
}

Result<RemoteUpdateConfig> read_remote_update_config(std::string_view body) {
  // The JSON reader would skip a byte-order mark silently; a record must not start with one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the record");
  // The shared strict reader refuses a key given twice (nlohmann alone would keep the last value).
  const Json value = COLLECTOR_TRY(parse_json(body));
  // An entry left null means the key was absent. The others point into `value`, which must stay
  // alive until read_fields has copied the texts out.
  std::array<const Json*, 9> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto it = value.find(std::string(kKeys[i]));
      if (it != value.end()) fields[i] = &*it;
    }
  } else if (value.is_array()) {
    // The upper bound also keeps the loop below inside the nine entries of `fields`.
    if (value.size() < kRequiredArrayValues || value.size() > kKeys.size()) {
      return fail(invalid_length_text(value.size(), "6 to 9 values"));
    }
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return fail(invalid_type_text(value, "struct RemoteUpdateConfig"));
  }
  return read_fields(fields);
}

Status select_platform_download_url(RemoteUpdateConfig& config) {
  const std::string_view windows = config.download_url_windows ? trim(*config.download_url_windows) : std::string_view();
  const std::string_view general = trim(config.download_url);
  // A copy, because `general` is a view into config.download_url, which is overwritten below. A
  // Windows address that is not blank wins even when it then fails the HTTPS test; there is no
  // fallback to the general one.
  const std::string chosen(windows.empty() ? general : windows);
  if (chosen.empty()) return fail(std::string(texts::kMissingPlatformDownloadUrl));
  if (!net::has_https_scheme(chosen)) return fail(std::string(texts::kDownloadUrlMustUseHttps));
  config.download_url = chosen;
  return {};
}

Status validate_remote_update_config(const RemoteUpdateConfig& config) {
  if (trim(config.version).empty()) return fail(std::string(texts::kMissingVersion));
  return {};
}

Result<RemoteUpdateConfig> remote_update_config_from_body(std::string_view body) {
  auto config = read_remote_update_config(body);
  if (!config) {
    // The reader's detail (which key, which position) is not the page's business.
    return fail(ErrorKind::kHttpDecode, std::string(texts::kInvalidJsonPrefix) + net::http_error(ErrorKind::kHttpDecode).text);
  }
  // The address comes before the version, so a record with both blank is rejected for its address.
  COLLECTOR_TRY_STATUS(select_platform_download_url(*config));
  COLLECTOR_TRY_STATUS(validate_remote_update_config(*config));
  return config;
}

Result<net::HttpsClient> build_update_http_client(const net::Transport& transport, net::Limits limits) {
  return net::HttpsClient::build(transport, limits);
}

UpdateServer product_update_server(net::Transport transport) {
  return {std::string(net::endpoints::kUpdateServerBaseUrl), std::move(transport), net::Limits{}};
}

// `server` is taken by value, so it lives in the coroutine's frame across the suspensions below.
asio::awaitable<Result<RemoteUpdateConfig>> fetch_remote_update_config(UpdateServer server) {
  auto client = build_update_http_client(server.transport, server.limits);
  if (!client) co_return fail(std::move(client).error());
  net::Request request{server.base_url + std::string(texts::kConfigPath), {{"Cache-Control", "no-cache"}}};
  auto response = co_await client->send(std::move(request));
  if (!response) co_return fail(response.error().kind, std::string(texts::kRequestFailedPrefix) + response.error().text);
  const int status = response->head().status;
  // Tested before the body is read, so an error page is reported by its status and never parsed.
  if (!is_success(status)) co_return fail(std::string(texts::kHttpPrefix) + net::status_text(status));
  // A body that breaks off or exceeds the cap fails here and keeps the client's own text behind
  // the prefix.
  auto body = co_await response->read_all(kMaxConfigBodyBytes);
  if (!body) co_return fail(body.error().kind, std::string(texts::kInvalidJsonPrefix) + body.error().text);
  co_return remote_update_config_from_body(*body);
}

}  // namespace collector::app_update
