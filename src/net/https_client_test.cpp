// The client against the local HTTPS server: real TLS, real redirects, real broken bodies.

#include "net/https_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <asio/detached.hpp>

#include "https_server/https_test_server.h"

namespace collector::net {
namespace {

using testing::HttpsTestServer;
using testing::ServedRoute;
using testing::run_task;
using ::testing::ElementsAre;
using ::testing::Pair;

// Drives the HTTPS client against a local test server and checks both what the caller receives and
// what the server logged. Most tests set a route on the fixture's server, fetch through a helper
// that runs a coroutine to its end, and compare the flattened outcome. Tests that need the proxy,
// a size cap or a run time of their own build a client themselves. The server's request log
// accumulates within a test, so counts and positions in it depend on how many fetches came before.
constexpr const char* kHost = "files.example.test";

// One fetch, flattened for assertions. An error without a head means the request failed before a
// final response; a head together with an error means the body broke off, and the chunks then hold
// what arrived before that.
struct Outcome {
  std::optional<ResponseHead> head;
  std::vector<std::string> chunks;
  std::optional<Error> error;  // before the head, or from the body
};

class HttpsClientTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so every test starts with its own server
  // and no routes or log entries from another test.
  void SetUp() override { server_ = HttpsTestServer::start({kHost}); }

  Outcome get(const std::string& path, std::vector<Header> headers = {}, Limits limits = {},
              HttpsTestServer::Listener listener = HttpsTestServer::Listener::kTrusted) {
    return get_url(std::string("https://") + kHost + path, std::move(headers), limits, listener);
  }

  // Takes the whole address, so a test can pass one that the client must refuse; get() can only
  // form https addresses on kHost.
  Outcome get_url(std::string url, std::vector<Header> headers = {}, Limits limits = {},
                  HttpsTestServer::Listener listener = HttpsTestServer::Listener::kTrusted) {
    auto client = HttpsClient::build(server_->transport({kHost}, listener), limits);
    EXPECT_TRUE(client.has_value());
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame. Captures would stay in the lambda object, a temporary that
    // the coroutine does not keep alive.
    return run_task([](HttpsClient client, Request request) -> asio::awaitable<Outcome> {
      Outcome out;
      auto response = co_await client.send(std::move(request));
      if (!response) {
        out.error = response.error();
        co_return out;
      }
      out.head = response->head();
      for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
          out.error = chunk.error();
          break;
        }
        // Two layers are checked in order: the outer result says whether reading failed, the inner
        // optional whether a piece came. An empty optional is the normal end of the body and
        // leaves the error unset.
        if (!*chunk) break;
        out.chunks.push_back(std::move(**chunk));
      }
      co_return out;
    }(*client, Request{std::move(url), std::move(headers)}));
  }

  // Where one chunk ends and the next begins is up to the network, so tests compare the joined
  // bytes rather than single chunks.
  static std::string joined(const Outcome& out) {
    std::string all;
    for (const auto& c : out.chunks) all += c;
    return all;
  }

  std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(HttpsClientTest, SendsOnlyItsOwnHeadersInOrderAndStreamsTheBody) {
  const std::string body = testing::pattern_bytes(70'000);
  // 70,000 bytes in pieces of 16,384 make four full pieces and one of 4,464, enough to show that
  // the body is streamed and not handed over in one go.
  server_->set_route("/file.bin", {.body = body, .chunk_size = 16'384});
  const auto out = get("/file.bin?x=1", {{"Cache-Control", "no-cache"}, {"X-Second", "2"}});
  ASSERT_FALSE(out.error) << out.error->text;
  EXPECT_EQ(out.head->status, 200);
  EXPECT_EQ(out.head->content_length, 70'000u);
  EXPECT_EQ(joined(out), body);
  EXPECT_GT(out.chunks.size(), 1u);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/file.bin?x=1");
  // ElementsAre demands this exact list in this order, so a User-Agent or Accept header added by
  // libcurl would fail the test.
  EXPECT_THAT(requests[0].headers,
              ElementsAre(Pair("Host", kHost), Pair("Cache-Control", "no-cache"), Pair("X-Second", "2")));

  // A caller's own Accept replaces nothing of the client's and is sent once.
  get("/file.bin", {{"Accept", "text/html"}});
  // Position 1 is the second fetch of this test; the first one is still in the log at position 0.
  EXPECT_THAT(server_->requests().at(1).headers, ElementsAre(Pair("Host", kHost), Pair("Accept", "text/html")));
}

TEST_F(HttpsClientTest, StatusesAreAnsweredNotFailed) {
  for (const int status : {204, 304, 404, 503}) {
    server_->set_route("/s", {.status = status});
    const auto out = get("/s");
    ASSERT_FALSE(out.error) << status << ": " << out.error->text;
    EXPECT_EQ(out.head->status, status);
    EXPECT_TRUE(out.chunks.empty());
  }
}

TEST_F(HttpsClientTest, LengthIsNoneForChunkedAndCloseDelimitedBodies) {
  const std::string body = testing::pattern_bytes(5'000, 3);
  for (const auto length : {ServedRoute::Length::kChunked, ServedRoute::Length::kNone}) {
    server_->set_route("/b", {.body = body, .length = length, .chunk_size = 1'000});
    const auto out = get("/b");
    ASSERT_FALSE(out.error) << out.error->text;
    // No length must be told apart from a length of zero, hence the comparison with nullopt.
    EXPECT_EQ(out.head->content_length, std::nullopt);
    EXPECT_EQ(joined(out), body);
  }
}

TEST_F(HttpsClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  server_->set_route("/end", {.body = "arrived"});
  // Ten hops equal the default limit, so the limit itself is still allowed; the eleventh hop is
  // the first one refused.
  const auto ten = get("/redirect/10/end");
  ASSERT_FALSE(ten.error) << ten.error->text;
  EXPECT_EQ(joined(ten), "arrived");
  EXPECT_EQ(ten.head->url, std::string("https://") + kHost + "/end");

  const auto eleven = get("/redirect/11/end");
  ASSERT_TRUE(eleven.error);
  // The error names the address first asked for, not the hop at which the chain was given up.
  EXPECT_EQ(eleven.error->text, std::string("error following redirect for url (https://") + kHost + "/redirect/11/end)");
  EXPECT_FALSE(eleven.head);
}

TEST_F(HttpsClientTest, RefusesARedirectToPlainHttpWithoutTouchingIt) {
  server_->set_route("/end", {.body = "secret"});
  const auto out = get("/to-plain/end");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind, ErrorKind::kHttpRedirect);
  for (const auto& request : server_->requests()) EXPECT_NE(request.listener, "plain") << request.path;
}

TEST_F(HttpsClientTest, UntrustedRootAndWrongHostNameFailToSend) {
  server_->set_route("/end", {.body = "x"});
  for (const auto listener : {HttpsTestServer::Listener::kUntrusted, HttpsTestServer::Listener::kWrongHost}) {
    const auto out = get("/end", {}, {}, listener);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text, std::string("error sending request for url (https://") + kHost + "/end)");
  }
  // The TLS handshake fails before any HTTP is sent, so the log stays empty for both listeners.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsClientTest, AddressesThatCannotBeBuiltAreQuotedOnOneLine) {
  const struct {
    std::string url, text;
  } cases[] = {
      {std::string("http://") + kHost + "/end", std::string("builder error for url (http://") + kHost + "/end)"},
      {std::string("https://") + kHost + "/a\r\nX-Injected: 1\x1b[2J",
       std::string("builder error for url (https://") + kHost + "/a\\r\\nX-Injected: 1\\u{1b}[2J)"},
  };
  for (const auto& c : cases) {
    const auto out = get_url(c.url);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text, c.text);
  }
  EXPECT_TRUE(server_->requests().empty());
}

// Through the proxy variables, as a user behind a company proxy sends them: the answer is the
// server's own, the proxy only carries the tunnel, and a proxy that refuses says so with its status.
TEST_F(HttpsClientTest, ThroughAProxyTheServersStatusCountsAndARefusalNamesTheProxysStatus) {
  // Must stay alive for every fetch below, since libcurl takes the proxy from the environment when
  // a transfer runs.
  const testing::ProxyEnvironment proxy(server_->proxy_url());
  server_->set_route("/file.bin", {.body = "through the tunnel"});
  auto client = HttpsClient::build(server_->proxied_transport(), {});
  ASSERT_TRUE(client.has_value());
  auto fetch = [&](const std::string& path) {
    return run_task([](HttpsClient client, std::string url) -> asio::awaitable<Outcome> {
      Outcome out;
      Request request{std::move(url), {}};
      auto response = co_await client.send(std::move(request));
      if (!response) {
        out.error = response.error();
        co_return out;
      }
      out.head = response->head();
      // Reads the body in one go, so chunks holds at most one entry here.
      auto body = co_await response->read_all(1 << 20);
      if (body) out.chunks.push_back(*body);
      co_return out;
    }(*client, std::string("https://") + kHost + path));
  };

  const auto ok = fetch("/file.bin");
  ASSERT_FALSE(ok.error) << ok.error->text;
  EXPECT_EQ(ok.head->status, 200);
  EXPECT_EQ(joined(ok), "through the tunnel");
  const auto missing = fetch("/nothing-here");
  ASSERT_FALSE(missing.error) << missing.error->text;
  EXPECT_EQ(missing.head->status, 404);
  const auto requests = server_->requests();
  // Two fetches with two entries each, a CONNECT at the proxy and then the GET at the server. A
  // tunnel kept open and reused would give only three.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].listener, "proxy");
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].path, std::string(kHost) + ":443");
  EXPECT_EQ(requests[1].path, "/file.bin");

  const struct {
    int status;
    const char* shown;
  } refusals[] = {{407, "407 Proxy Authentication Required"}, {403, "403 Forbidden"}, {502, "502 Bad Gateway"}};
  for (const auto& r : refusals) {
    server_->set_proxy_refusal(ServedRoute{.status = r.status, .headers = {{"Proxy-Authenticate", "Basic realm=\"x\""}}});
    const auto refused = fetch("/file.bin");
    ASSERT_TRUE(refused.error) << r.status;
    EXPECT_EQ(refused.error->kind, ErrorKind::kHttpProxy);
    EXPECT_EQ(refused.error->text,
              std::string("proxy refused the connection (") + r.shown + ") for url (https://" + kHost + "/file.bin)");
  }
  // Three more tunnel requests, and nothing behind the proxy heard of them.
  const auto after = server_->requests();
  // Four earlier entries plus one per refusal make seven; a second try after the 407 would raise
  // the count.
  ASSERT_EQ(after.size(), 7u);
  for (std::size_t i = 4; i < after.size(); ++i) EXPECT_EQ(after[i].method, "CONNECT");
}

// Linux lists one directory per thread of the process under this path.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A transfer still streaming when its run time goes: the run time's end abandons it and joins its
// thread, so nothing signals the run time's scheduler after it is gone.
TEST_F(HttpsClientTest, NoTransferThreadOutlivesTheRunTime) {
  server_->set_route("/slow", {.body = std::string(3, 's'), .chunk_size = 1, .delay_ms = 1'500});
  auto client = HttpsClient::build(server_->transport({kHost}), {});
  ASSERT_TRUE(client.has_value());
  // Taken after the server has started and before the run time exists, so threads of the server
  // count on both sides of the comparison.
  const std::size_t before = thread_count();
  {
    AsyncRuntime runtime(2);
    std::promise<void> first_chunk;
    asio::co_spawn(
        runtime.executor(),
        [](HttpsClient client, std::string url, std::promise<void>& first) -> asio::awaitable<void> {
          Request request{std::move(url), {}};
          auto response = co_await client.send(std::move(request));
          // A failed send must fulfil the promise too, or the wait below would block forever.
          if (!response) co_return first.set_value();
          (void)co_await response->next_chunk();
          first.set_value();
          (void)co_await response->next_chunk();  // parked when the run time ends
        }(*client, std::string("https://") + kHost + "/slow", first_chunk),
        asio::detached);
    first_chunk.get_future().wait();
  }
  // Equal only if the run time's own threads and the transfer's thread are all gone by the closing
  // brace.
  EXPECT_EQ(thread_count(), before);
}

TEST_F(HttpsClientTest, BodyCutShortOrTooSlowIsABodyError) {
  server_->set_route("/cut", {.body = testing::pattern_bytes(10'000), .chunk_size = 1'000, .cut_after = 4'000});
  const auto cut = get("/cut");
  ASSERT_TRUE(cut.head);
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(cut.error->text, "request or response body error");
  // An upper bound, because bytes sent just before the cut need not all reach the caller.
  EXPECT_LE(joined(cut).size(), 4'000u);

  // Twenty one-byte pieces at 400 ms each need about 8 seconds against a limit of 3. The head
  // arrives well within the limit, so the time-out strikes in the body and is a body error, not a
  // send error.
  server_->set_route("/slow", {.body = std::string(20, 's'), .chunk_size = 1, .delay_ms = 400});
  const auto slow = get("/slow", {}, {.total_timeout = std::chrono::seconds(3), .max_redirects = 10});
  ASSERT_TRUE(slow.head);
  ASSERT_TRUE(slow.error);
  EXPECT_EQ(slow.error->kind, ErrorKind::kHttpBody);
}

TEST_F(HttpsClientTest, ReadAllStopsAtItsCap) {
  server_->set_route("/big", {.body = std::string(3'000, 'a'), .chunk_size = 500});
  auto client = HttpsClient::build(server_->transport({kHost}), {});
  auto read = [&](std::size_t cap) {
    return run_task([](HttpsClient client, std::string url, std::size_t cap) -> asio::awaitable<Result<std::string>> {
      // A placeholder failure; both branches below overwrite it.
      Result<std::string> body = fail(Error{});
      Request request{url, {}};
      auto response = co_await client.send(std::move(request));
      if (response) body = co_await response->read_all(cap);
      else body = std::unexpected(response.error());
      co_return body;
    }(*client, std::string("https://") + kHost + "/big", cap));
  };
  // The cap is inclusive: a body of exactly 3,000 bytes passes, and a cap one byte lower fails
  // instead of returning a shortened body.
  EXPECT_EQ(read(3'000).value(), std::string(3'000, 'a'));
  const auto over = read(2'999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "error decoding response body");
}

}  // namespace
}  // namespace collector::net
