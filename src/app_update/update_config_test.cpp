/*
 * Tests the update check at two levels: bodies handed straight to the reader and the checks after
 * it, and whole fetches over HTTPS from a local server. Both levels reduce an outcome to one
 * string, either the record's JSON text or "error: " with the rejection text, so one table can
 * hold successes and failures, and key order counts in the comparison. In the fetch tests, routes
 * are set first, then the base address picks the route, and the requests the server recorded show
 * what was really sent.
 */
#include "app_update/update_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "https_server/https_test_server.h"
#include "net/endpoints.h"

namespace collector::app_update {
namespace {

using testing::HttpsTestServer;
using testing::run_task;

// The answer as the page gets it: the record's JSON text, or the rejection text.
std::string answer(std::string_view body) {
  // Skips the network but runs the same steps as a fetch whose body has arrived, so the address
  // choice and the version check are covered too.
  auto config = remote_update_config_from_body(body);
  if (!config) return "error: " + config.error().text;
  return dump_json(Json(*config));
}

// The one text for every record that cannot be read. It hides the cause, so a row expecting it
// shows only that the body was refused.
constexpr const char* kInvalid = "error: invalid JSON: error decoding response body";

// The array rows probe both length bounds: five values stop at `notesEn` and lack `downloadUrl`,
// and ten exceed the nine keys. Nine values ending in null pass the length test but fail in
// flag(), which takes no null. The row with a blank version and blank addresses expects the
// address error, which fixes the order of the two checks.
TEST(RemoteUpdateConfigReader, TableOfBodies) {
  // The bodies are std::string, not C strings, because two of them carry a NUL byte after the
  // record. The explicit lengths keep it: 8 covers the NUL and the seven letters of "garbage". A C
  // string would end at the NUL and leave a valid record.
  const std::pair<std::string, std::string> cases[] = {
      // The whole record, answered with its nine keys in order.
      {R"({"forceUpdate":true,"downloadUrlMacos":"https://m/x.dmg","downloadUrlWindows":"https://w/x.exe",
          "downloadUrl":"https://g/x.exe","notesEn":"en","notesZh":"zh","notes":"n","updated":"2024-01-01",
          "version":"1.2.3"})",
       R"({"version":"1.2.3","updated":"2024-01-01","notes":"n","notesZh":"zh","notesEn":"en",)"
       R"("downloadUrl":"https://w/x.exe","downloadUrlWindows":"https://w/x.exe","downloadUrlMacos":"https://m/x.dmg",)"
       R"("forceUpdate":true})"},
      // Only the required keys; white space around the object.
      {" \n{\"version\":\"1.0\",\"downloadUrl\":\"https://g/x.exe\"}\t ",
       R"({"version":"1.0","updated":null,"notes":null,"notesZh":null,"notesEn":null,"downloadUrl":"https://g/x.exe",)"
       R"("downloadUrlWindows":null,"downloadUrlMacos":null,"forceUpdate":false})"},
      // The Windows address trimmed (Unicode blanks too) into downloadUrl, and answered as read.
      {"{\"version\":\"1\",\"downloadUrl\":\"https://g/x.exe\",\"downloadUrlWindows\":\"\xE3\x80\x80 https://w/x.exe\xC2\xA0\"}",
       "{\"version\":\"1\",\"updated\":null,\"notes\":null,\"notesZh\":null,\"notesEn\":null,\"downloadUrl\":\"https://w/x.exe\","
       "\"downloadUrlWindows\":\"\xE3\x80\x80 https://w/x.exe\xC2\xA0\",\"downloadUrlMacos\":null,\"forceUpdate\":false}"},
      // A blank, null or absent Windows address leaves the general one, trimmed; macOS is never chosen.
      {R"({"version":"1","downloadUrl":" https://g/x.exe ","downloadUrlWindows":"   ","downloadUrlMacos":"https://m/x"})",
       R"({"version":"1","updated":null,"notes":null,"notesZh":null,"notesEn":null,"downloadUrl":"https://g/x.exe",)"
       R"("downloadUrlWindows":"   ","downloadUrlMacos":"https://m/x","forceUpdate":false})"},
      {R"({"version":"1","downloadUrl":"https://g/x.exe","downloadUrlWindows":null})",
       R"({"version":"1","updated":null,"notes":null,"notesZh":null,"notesEn":null,"downloadUrl":"https://g/x.exe",)"
       R"("downloadUrlWindows":null,"downloadUrlMacos":null,"forceUpdate":false})"},
      // A version with blanks is answered as read; unknown keys are ignored, whatever they hold.
      {R"({"version":" 2.0 ","downloadUrl":"https://g/x.exe","extra":{"a":[1,2]},"Version":5})",
       R"({"version":" 2.0 ","updated":null,"notes":null,"notesZh":null,"notesEn":null,"downloadUrl":"https://g/x.exe",)"
       R"("downloadUrlWindows":null,"downloadUrlMacos":null,"forceUpdate":false})"},
      // The array form: six values, and nine.
      {R"(["1.0",null,"n",null,null,"https://g/x.exe"])",
       R"({"version":"1.0","updated":null,"notes":"n","notesZh":null,"notesEn":null,"downloadUrl":"https://g/x.exe",)"
       R"("downloadUrlWindows":null,"downloadUrlMacos":null,"forceUpdate":false})"},
      {R"(["1.0","u","n","z","e","https://g/x.exe","https://w/x.exe","https://m/x",true])",
       R"({"version":"1.0","updated":"u","notes":"n","notesZh":"z","notesEn":"e","downloadUrl":"https://w/x.exe",)"
       R"("downloadUrlWindows":"https://w/x.exe","downloadUrlMacos":"https://m/x","forceUpdate":true})"},

      // The address checks, in their order, before the version check.
      {R"({"version":"1","downloadUrl":"https://g/x.exe","downloadUrlWindows":"http://w/x.exe"})",
       "error: downloadUrl must use HTTPS"},
      {R"({"version":"1","downloadUrl":"HTTPS://g/x.exe"})", "error: downloadUrl must use HTTPS"},
      {R"({"version":" ","downloadUrl":"  ","downloadUrlWindows":""})", "error: missing platform downloadUrl"},
      {R"({"version":" \t","downloadUrl":"https://g/x.exe"})", "error: missing version"},

      // Records that cannot be read.
      {R"({"version":"1","downloadUrl":"https://g/x.exe","forceUpdate":null})", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe","forceUpdate":"true"})", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe","notes":"a","notes":"b"})", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe","extra":1,"extra":2})", kInvalid},
      {R"({"Version":"1","downloadUrl":"https://g/x.exe"})", kInvalid},
      {R"({"version":1,"downloadUrl":"https://g/x.exe"})", kInvalid},
      {R"({"version":null,"downloadUrl":"https://g/x.exe"})", kInvalid},
      {R"({"version":"1"})", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe","notes":7})", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe"} x)", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe"}{})", kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe"})" + std::string("\0garbage", 8), kInvalid},
      {R"({"version":"1","downloadUrl":"https://g/x.exe"})" + std::string("\0", 1), kInvalid},
      {"\xEF\xBB\xBF{\"version\":\"1\",\"downloadUrl\":\"https://g/x.exe\"}", kInvalid},
      {R"(["1.0",null,null,null,null])", kInvalid},
      {R"(["1.0",null,null,null,null,"https://g/x.exe",null,null,false,1])", kInvalid},
      {R"(["1.0",null,null,null,null,"https://g/x.exe",null,null,null])", kInvalid},
      {R"("1.0")", kInvalid},
      {"", kInvalid},
      {"{\"version\":\"\xFF\",\"downloadUrl\":\"https://g/x.exe\"}", kInvalid},
  };
  // The body is printed with a mismatch, as the rows have no names, and EXPECT_EQ lets the
  // remaining rows run.
  for (const auto& [body, expected] : cases) EXPECT_EQ(answer(body), expected) << body;
}

TEST(RemoteUpdateConfigReader, RefusesDuplicatesAndDeepNestingInIgnoredKeysToo) {
  // Calls the reader directly, because answer() would replace the detail with the general text.
  EXPECT_EQ(read_remote_update_config(R"({"version":"1","downloadUrl":"https://g/x.exe","notes":"a","notes":"b"})")
                .error().text,
            "duplicate field `notes`");
  // The 200 opening and 200 closing brackets balance, so the value is well-formed JSON under a key
  // the record does not use. Only its depth is left as a reason to refuse it.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(answer(R"({"version":"1","downloadUrl":"https://g/x.exe","extra":)" + deep + "}"), kInvalid);
}

// The update check against the local server, at the product's real address.
class FetchRemoteUpdateConfigTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry
  // over from one test to the next.
  void SetUp() override { server_ = HttpsTestServer::start({host_}); }

  // Runs one whole fetch and reduces it to the same string form as answer(). `listener` chooses
  // which of the server's listeners the transport leads to.
  std::string fetch(std::string base_url = std::string(net::endpoints::kUpdateServerBaseUrl),
                    HttpsTestServer::Listener listener = HttpsTestServer::Listener::kTrusted) {
    UpdateServer server = product_update_server(server_->transport({host_}, listener));
    // Only the base address is replaced; the transport stays. The config path is appended to it,
    // so a base ending in "/busy" requests "/busy/v1/update/config".
    server.base_url = std::move(base_url);
    auto config = run_task(fetch_remote_update_config(std::move(server)));
    if (!config) return "error: " + config.error().text;
    return dump_json(Json(*config));
  }

  // With an empty path this gives the product's base address itself.
  std::string url(std::string_view path) const { return std::string(net::endpoints::kUpdateServerBaseUrl) + std::string(path); }

  const std::string host_{net::endpoints::kUpdateServerHost};
  std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(FetchRemoteUpdateConfigTest, AnswersTheRecordAndSendsNoCacheWithoutUserAgent) {
  server_->set_route("/v1/update/config", {.headers = {{"Content-Type", "application/json"}},
                                           .body = R"({"version":"9.9.9","downloadUrl":"https://g/x.exe"})"});
  EXPECT_EQ(fetch(), R"({"version":"9.9.9","updated":null,"notes":null,"notesZh":null,"notesEn":null,)"
                     R"("downloadUrl":"https://g/x.exe","downloadUrlWindows":null,"downloadUrlMacos":null,"forceUpdate":false})");
  const auto requests = server_->requests();
  // Exactly one request: the check neither repeats itself nor asks for anything else first. ASSERT
  // stops the test here, since requests[0] would not exist in an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/update/config");
  // One header of its own: no User-Agent, no Accept.
  EXPECT_THAT(requests[0].headers,
              ::testing::ElementsAre(::testing::Pair("Host", host_), ::testing::Pair("Cache-Control", "no-cache")));
}

// Each base address leads to one kind of answer, and the table then pairs it with the text the
// page would get.
TEST_F(FetchRemoteUpdateConfigTest, TransportCases) {
  const std::string valid = R"({"version":"1","downloadUrl":"https://g/x.exe"})";
  server_->set_route("/v1/update/config", {.body = valid});
  server_->set_route("/missing/v1/update/config", {.status = 404, .body = "no"});
  server_->set_route("/stale/v1/update/config", {.status = 304});
  // A 204 passes the status test but brings no body, so it fails later as unreadable JSON and not
  // as an HTTP error.
  server_->set_route("/empty/v1/update/config", {.status = 204});
  // The body is a valid record, so the row shows that the status alone decides. The 299 below is
  // the last status accepted.
  server_->set_route("/busy/v1/update/config", {.status = 503, .body = valid});
  server_->set_route("/odd/v1/update/config", {.status = 299, .body = valid});
  // One byte over the cap.
  server_->set_route("/huge/v1/update/config", {.body = std::string(kMaxConfigBodyBytes + 1, ' ')});
  // Breaks off after 10 bytes of the record. The failure comes from reading the body and not from
  // the JSON reader, so its text differs from kInvalid.
  server_->set_route("/cut/v1/update/config", {.body = valid, .cut_after = 10});

  // The answer to a plain fetch, which the accepted detours below must match exactly.
  const std::string ok = fetch();
  // The redirect rows mark the limit: ten hops still give the record, eleven fail. The error names
  // the address first asked for, not the hop where it stopped.
  const std::pair<std::string, std::string> cases[] = {
      {url("/missing"), "error: HTTP 404 Not Found"},
      {url("/stale"), "error: HTTP 304 Not Modified"},
      {url("/busy"), "error: HTTP 503 Service Unavailable"},
      {url("/empty"), kInvalid},
      {url("/odd"), ok},
      {url("/huge"), kInvalid},
      {url("/cut"), "error: invalid JSON: request or response body error"},
      {url("/redirect/10"), ok},
      {url("/redirect/11"),
       "error: request failed: error following redirect for url (" + url("/redirect/11/v1/update/config") + ")"},
      {url("/to-plain"), "error: request failed: error following redirect for url (" + url("/to-plain/v1/update/config") + ")"},
  };
  for (const auto& [base, expected] : cases) EXPECT_EQ(fetch(base), expected) << base;
  // Looks over the requests of all the fetches above: none may have come in through the "plain"
  // listener, so the redirect in "/to-plain" must be refused before anything is sent there.
  for (const auto& request : server_->requests()) EXPECT_NE(request.listener, "plain") << request.path;
}

TEST_F(FetchRemoteUpdateConfigTest, UntrustedRootOrWrongHostFailsToSend) {
  // The route holds a valid record, so a connection accepted by mistake would show up as a
  // successful answer.
  server_->set_route("/v1/update/config", {.body = R"({"version":"1","downloadUrl":"https://g/x.exe"})"});
  const std::string expected = "error: request failed: error sending request for url (" + url("/v1/update/config") + ")";
  EXPECT_EQ(fetch(url(""), HttpsTestServer::Listener::kUntrusted), expected);
  EXPECT_EQ(fetch(url(""), HttpsTestServer::Listener::kWrongHost), expected);
  // The TLS handshake fails before any HTTP is written, so the server has no request to record.
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace collector::app_update
