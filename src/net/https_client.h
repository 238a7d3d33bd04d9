#pragma once
// The one HTTPS client of the online services, on libcurl. Every request gets its own easy handle
// and runs on a thread of its own; the awaiting coroutine sees it as a stream:
//
//   auto client = net::HttpsClient::build(transport, {.total_timeout = 600s, .max_redirects = 10});
//   net::Request request{.url = address, .headers = {{"Cache-Control", "no-cache"}}};
//   auto response = co_await client->send(std::move(request));  // a local: g++ 12 destroys an
//                                                               // aggregate built in a co_await twice
//   if (!response) ...response.error().text...          // no head: builder, send or redirect error
//   response->head().status                             // the final response, before any body byte
//   while (auto chunk = co_await response->next_chunk()) { if (!*chunk) break; ...**chunk... }
//
// What every request gets, whoever builds it:
// - https only, on redirects too: a redirect to any other scheme is refused with "error following
//   redirect", and so is a chain longer than the limit. Redirects are followed for 301, 302, 303,
//   307 and 308 with a Location; any other status is the final response.
// - TLS 1.2 or newer, the server's certificate and host name verified against the system's CA
//   bundle (or the transport's own CA file, which only tests set).
// - No User-Agent, no Accept and no other header of the client's own beyond what HTTP needs; no
//   compression asked.
// - The proxy variables (https_proxy, no_proxy, all_proxy) as libcurl reads them, unless the
//   transport says to ignore them (tests that connect hosts elsewhere do: no test request may
//   leave the machine). Through a proxy the request goes in a CONNECT tunnel; the status a caller
//   sees is the server's, and a proxy that refuses the tunnel gives a kHttpProxy error with its status.
// - One total time-out per request, counted from the start until the body has been read whole,
//   across every redirect.
// Reason phrases of statuses come from status_reason.h, never from the server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/result.h"

namespace collector::net {

// Starts libcurl. Call once at process start, before any other thread exists (libcurl's global
// set-up is not thread-safe everywhere); later calls do nothing. A request made without it
// still works, libcurl then sets itself up on first use.
void global_init();

// Where requests go and whom they trust. The defaults are the product's; tests point the real
// host names at a local server and trust its test root instead. Never filled from anything the
// page can send.
struct Transport {
  std::optional<std::filesystem::path> ca_file;  // none: the system's CA bundle
  // libcurl CONNECT_TO lines "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the request keeps its
  // address (and its TLS name check) but connects elsewhere.
  std::vector<std::string> connect_to;
  bool ignore_proxy_environment = false;
};

// A transport that replaces the product's for every online command of one run. Only test runs
// manage one, from the test flags below: the headless runner always takes them, the application
// only in automation mode.
struct TransportOverride {
  Transport transport;
};

// The test flags of a run:
//   --https-ca-file=PATH                     trust this CA file instead of the system's bundle
//   --https-connect-to=HOST:PORT:ADDRESS:PORT  connect requests for HOST:PORT there (repeatable)
// With a connect-to line the proxy variables are ignored, so a test request stays on the machine;
// with the CA file alone they count, so a test can send its requests through a local proxy.
// Answers none when no argument is one of them; other arguments are left to the caller.
inline constexpr std::string_view kCaFileFlag = "--https-ca-file=";
inline constexpr std::string_view kConnectToFlag = "--https-connect-to=";
std::optional<Transport> transport_from_test_flags(const std::vector<std::string_view>& args);

struct Limits {
  std::chrono::milliseconds total_timeout{std::chrono::seconds(600)};
  int max_redirects = 10;
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url;              // must begin with "https://"
  std::vector<Header> headers;  // sent in this order, after the ones HTTP needs
};

// The head of the final response (after redirects).
struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // none when the response declares no length
  std::string url;                              // the address that answered
};

// A failure of the client, of one of the kinds ErrorKind::kHttp*, shown as its phrase, with
// " for url ({url})" when it names an address; the address's control characters are escaped, so
// a message keeps to one line whatever was asked. The phrases:
//   kHttpBuilder   "builder error"
//   kHttpSend      "error sending request"
//   kHttpRedirect  "error following redirect"
//   kHttpBody      "request or response body error"
//   kHttpDecode    "error decoding response body"
//   kHttpProxy     "proxy refused the connection ({proxy_status} {reason})": the proxy answered
//                  the tunnel request with a status other than 2xx
Error http_error(ErrorKind kind, std::string_view url = {}, int proxy_status = 0);

// A response whose head has arrived. Its body is taken chunk by chunk, one chunk in memory at a
// time: the transfer waits until the chunk given out has been taken before it reads on.
// Dropping the stream before the end abandons the transfer (its thread ends on its own soon).
// The transfer's thread belongs to the execution context of the coroutine that sent the request:
// destroying that context abandons every transfer still running and joins its thread first, so
// no transfer thread outlives the run time it wakes.
class ResponseStream {
 public:
  struct Shared;
  explicit ResponseStream(std::shared_ptr<Shared> shared, ResponseHead head);
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  const ResponseHead& head() const { return head_; }

  // The next piece of the body, as the network delivered it (never empty); none at the end of
  // the body. A body that breaks off, or the total time-out, gives a kHttpBody error.
  asio::awaitable<Result<std::optional<std::string>>> next_chunk();

  // The whole body. A body longer than `max_bytes` is abandoned and gives a kHttpDecode error
  // without an address: a caller that reads a whole body reads a small record.
  asio::awaitable<Result<std::string>> read_all(std::size_t max_bytes);

 private:
  void abandon();
  std::shared_ptr<Shared> shared_;
  ResponseHead head_;
};

// The settings every request of one caller shares. Cheap to copy; holds no connection.
class HttpsClient {
 public:
  // Fails with "builder error" when this libcurl cannot speak TLS.
  static Result<HttpsClient> build(Transport transport, Limits limits);

  // Sends a GET and waits for the head of the final response. Failures before the head: kBuilder
  // (bad address, a scheme other than https), kRedirect, kSend; each carries the request's
  // address. Runs the transfer on a thread of its own; the coroutine resumes on its executor.
  asio::awaitable<Result<ResponseStream>> send(Request request) const;

  const Transport& transport() const { return transport_; }
  const Limits& limits() const { return limits_; }

 private:
  HttpsClient(Transport transport, Limits limits) : transport_(std::move(transport)), limits_(limits) {}
  Transport transport_;
  Limits limits_;
};

// True when `url` begins with exactly "https://" (lower case, as the online commands require).
bool has_https_scheme(std::string_view url);

}  // namespace collector::net
