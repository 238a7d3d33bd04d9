/*
 * Runs a Python HTTPS server as a child process and talks to it only through files in a temporary
 * folder. The server's ports.json and pki.json tell start where it listens and which roots it
 * uses; routes.json carries the answers the test sets, and requests.jsonl brings back what was
 * asked. Each change of a route or of the proxy refusal rewrites the whole route file from the
 * object's own state. The transports built here point a client at a listener directly or leave the
 * way to the proxy variables, which ProxyEnvironment sets and restores.
 */
#include "https_server/https_test_server.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/json.h"

extern char** environ;

namespace collector::testing {
namespace {

// Packs three bytes into 24 bits and emits four 6-bit digits, padding a short tail with '='. For
// the single byte "M" (77), v >> 18 is 19, or 'T', and the next six bits are 16, or 'Q', giving
// "TQ==". The unsigned char casts keep bytes from 0x80 up from sign-extending over their
// neighbours.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

// A file that is absent and one whose text does not parse both give nullopt, so start can poll
// while the server is still writing.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const char* length_name(ServedRoute::Length length) {
  switch (length) {
    case ServedRoute::Length::kNone: return "none";
    case ServedRoute::Length::kChunked: return "chunked";
    case ServedRoute::Length::kDeclared: break;
  }
  return "declared";
}

}  // namespace

// A xorshift generator stepped once per byte, keeping the low 8 bits. The state depends only on
// the seed, so for one seed a shorter result is a prefix of a longer one.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::unique_ptr<HttpsTestServer> HttpsTestServer::start(std::vector<std::string> hosts) {
  // Owned from the start, so every throw below runs the destructor, which stops a running child
  // and removes the folder once dir_ is set.
  std::unique_ptr<HttpsTestServer> server(new HttpsTestServer());
  std::string pattern = (std::filesystem::temp_directory_path() / "collector-https-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make the server's folder");
  server->dir_ = pattern;

  std::vector<std::string> args = {"/usr/bin/python3", COLLECTOR_HTTPS_SERVER_SCRIPT, server->dir_.string()};
  args.insert(args.end(), hosts.begin(), hosts.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&server->pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    server->pid_ = -1;
    throw std::runtime_error("cannot start the HTTPS test server");
  }

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // A readable ports.json is the sign that the server is up. pki.json must be complete by then,
    // since value() throws if it cannot be read.
    if (auto ports = read_json_file(server->dir_ / "ports.json")) {
      server->ports_[Listener::kTrusted] = (*ports)["trusted"].get<std::uint16_t>();
      server->ports_[Listener::kUntrusted] = (*ports)["untrusted"].get<std::uint16_t>();
      server->ports_[Listener::kWrongHost] = (*ports)["wronghost"].get<std::uint16_t>();
      server->ports_[Listener::kPlain] = (*ports)["plain"].get<std::uint16_t>();
      server->ports_[Listener::kProxy] = (*ports)["proxy"].get<std::uint16_t>();
      const auto pki = read_json_file(server->dir_ / "pki.json").value();
      server->trusted_root_ = pki["trusted_root"].get<std::string>();
      server->untrusted_root_ = pki["untrusted_root"].get<std::string>();
      return server;
    }
    int status = 0;
    if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      // The child is already reaped here, and its id may be reused, so the destructor must not
      // signal it.
      server->pid_ = -1;
      throw std::runtime_error("the HTTPS test server ended before it listened");
    }
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the HTTPS test server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HttpsTestServer::~HttpsTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting before the folder is removed means the server can no longer write into it.
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void HttpsTestServer::set_route(const std::string& path, ServedRoute route) {
  routes_[path] = std::move(route);
  write_routes();
}

void HttpsTestServer::set_proxy_refusal(std::optional<ServedRoute> refusal) {
  proxy_refusal_ = std::move(refusal);
  write_routes();
}

void HttpsTestServer::write_routes() const {
  auto entry_of = [](const ServedRoute& r) {
    Json headers = Json::array();
    for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
    // Bodies may hold arbitrary bytes, which a JSON string cannot carry, hence the base64.
    Json entry = {{"status", r.status}, {"headers", headers}, {"body_b64", base64(r.body)},
                  {"length", length_name(r.length)}, {"chunk_size", r.chunk_size}, {"delay_ms", r.delay_ms}};
    // The optional keys are left out when unset, so absence is distinct from a value of 0.
    if (r.cut_after) entry["cut_after"] = *r.cut_after;
    if (r.first_status) entry["first_status"] = *r.first_status;
    return entry;
  };
  Json all = Json::object();
  for (const auto& [p, r] : routes_) all[p] = entry_of(r);
  // The refusal shares the table with the paths under the key CONNECT, and being written last it
  // replaces a route of that name.
  if (proxy_refusal_) all["CONNECT"] = entry_of(*proxy_refusal_);
  const auto temporary = dir_ / "routes.json.tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename. Renaming within one
    // folder replaces routes.json in one step, so a reader finds the old table or the new one,
    // never half of one.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << all.dump();
  }
  std::filesystem::rename(temporary, dir_ / "routes.json");
}

// Throws std::out_of_range for a listener without a recorded port; start records all five before
// it returns the server.
std::uint16_t HttpsTestServer::port(Listener listener) const { return ports_.at(listener); }

net::Transport HttpsTestServer::transport(const std::vector<std::string>& hosts, Listener listener) const {
  net::Transport transport;
  // The trusted root is used whichever listener is chosen, so picking another one changes where
  // the client connects but not what it trusts.
  transport.ca_file = trusted_root_;
  transport.ignore_proxy_environment = true;
  for (const auto& host : hosts) {
    transport.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(port(listener)));
  }
  return transport;
}

std::string HttpsTestServer::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(port(Listener::kProxy));
}

net::Transport HttpsTestServer::proxied_transport() const {
  net::Transport transport;
  transport.ca_file = trusted_root_;
  return transport;
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy_url) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    // Copied before the variable is removed, as getenv's pointer may not outlive that. nullopt
    // records a variable that was not set, as distinct from one set to an empty text.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy_url.c_str(), 1);
}

// https_proxy is removed first because the loop only sets variables that had a value; one that was
// absent before must end up absent again.
ProxyEnvironment::~ProxyEnvironment() {
  ::unsetenv("https_proxy");
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  }
}

// Reads the log from its beginning on each call, so the result covers the server's whole life so
// far; without a log file it is empty.
std::vector<LoggedRequest> HttpsTestServer::requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const Json entry = Json::parse(line, nullptr, false);
    // A line that does not parse, such as one only partly written so far, is skipped, and a later
    // call can still return it.
    if (entry.is_discarded()) continue;
    LoggedRequest request{entry["listener"], entry["method"], entry["path"], {}};
    for (const auto& header : entry["headers"]) request.headers.emplace_back(header[0], header[1]);
    out.push_back(std::move(request));
  }
  return out;
}

}  // namespace collector::testing
