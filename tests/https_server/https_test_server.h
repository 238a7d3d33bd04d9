#pragma once
// The local HTTPS server of the online services' tests (server.py beside this file), started on
// free loopback ports for one test and stopped by its own process id:
//
//   auto server = testing::HttpsTestServer::start({"update.example.com"});
//   server->set_route("/v1/update/config", {.body = R"({"version":"1.0"})"});
//   net::Transport transport = server->transport({"update.example.com"});
//   ... requests to https://update.example.com/... now reach the server and trust its test root ...
//   server->requests()   // every request, with its headers in the order they arrived
//
// The server's certificate names every host given to start (and 127.0.0.1 and localhost), so the
// product's real addresses are tested unchanged. No request leaves the machine: the transport
// connects those hosts to loopback and ignores the proxy variables.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "net/https_client.h"

namespace collector::testing {

// What the server answers on one path (see server.py for the built-in /redirect/N/… and
// /to-plain/… paths).
struct ServedRoute {
  enum class Length { kDeclared, kNone, kChunked };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Length length = Length::kDeclared;
  std::size_t chunk_size = 0;            // 0: the body in one piece
  int delay_ms = 0;                      // before each piece
  std::optional<std::size_t> cut_after;  // declare the whole body, send only this many bytes
  std::optional<int> first_status;       // the first request of the path gets this, with no body
};

struct LoggedRequest {
  std::string listener;  // "trusted", "untrusted", "wronghost" or "plain"
  std::string method;
  std::string path;      // with the query
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsTestServer {
 public:
  enum class Listener { kTrusted, kUntrusted, kWrongHost, kPlain, kProxy };

  // Makes the test PKI and starts the server; throws std::runtime_error when it does not come up
  // within a generous bound.
  static std::unique_ptr<HttpsTestServer> start(std::vector<std::string> hosts);
  ~HttpsTestServer();  // SIGTERM to the server's own pid, then waits for it; removes its folder

  void set_route(const std::string& path, ServedRoute route);
  std::uint16_t port(Listener listener) const;
  const std::filesystem::path& trusted_root() const { return trusted_root_; }
  const std::filesystem::path& untrusted_root() const { return untrusted_root_; }

  // A transport that connects `hosts` (port 443) to `listener` and trusts the test root.
  net::Transport transport(const std::vector<std::string>& hosts, Listener listener = Listener::kTrusted) const;

  std::vector<LoggedRequest> requests() const;

  // The tunnelling proxy (Listener::kProxy) as the proxy variables name it: http://127.0.0.1:PORT.
  std::string proxy_url() const;
  // A transport that trusts the test root and leaves the way to every host to the proxy
  // variables, as the product's does.
  net::Transport proxied_transport() const;
  // The proxy refuses every tunnel with this status (and headers); none: it tunnels again.
  void set_proxy_refusal(std::optional<ServedRoute> refusal);

 private:
  HttpsTestServer() = default;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::map<Listener, std::uint16_t> ports_;
  std::filesystem::path trusted_root_, untrusted_root_;
  std::map<std::string, ServedRoute> routes_;
  std::optional<ServedRoute> proxy_refusal_;
  void write_routes() const;
};

// Points the proxy variables at `proxy_url` for its lifetime (no_proxy cleared), and puts the
// earlier values back afterwards. Tests hold one only while no other thread reads the
// environment.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Deterministic bytes of any length, for installer bodies.
std::string pattern_bytes(std::size_t size, unsigned seed = 0);

}  // namespace collector::testing

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async.h"

namespace collector::testing {

// Runs one task on its own pool and waits for its value.
template <class T>
T run_task(asio::awaitable<T> task) {
  AsyncRuntime runtime(2);
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace collector::testing
