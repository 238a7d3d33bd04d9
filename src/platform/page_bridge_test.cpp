/*
 * Drives the command boundary with hand-made strings, no web view needed, and pins exact results
 * down to the wording of refusals. valid_body is a message that passes. Each refusal changes it in
 * one respect, moves the top document elsewhere, or writes the text by hand where a Json object
 * could not hold the fault, such as a key given twice. The later tests cover the address checks,
 * the token, the injected script and the replies. The tests share only constants, so their order
 * does not matter.
 */
#include "platform/page_bridge.h"

#include <gtest/gtest.h>

namespace collector::platform {
namespace {

// As long as a real token, so that the 63-character prefix in the refusals is a near miss and not
// just any short string.
const std::string kToken = std::string(64, 'a');
constexpr std::string_view kTop = "app://localhost/index.html";

std::string message(const Json& body) { return body.dump(); }

// The doubled braces after "args" make an object, {"x":1}; with single braces it would be the
// array ["x",1]. Each call builds a fresh body, so a test may change its copy freely.
Json valid_body() { return Json{{"token", kToken}, {"origin", "app://localhost"}, {"cmd", "get_log_enabled"}, {"args", {{"x", 1}}}}; }

TEST(PageBridge, AcceptsAMessageWithTokenFromTheAppOrigin) {
  auto call = accept_bridge_message(message(valid_body()), kToken, kTop);
  ASSERT_TRUE(call.has_value()) << call.error().text;
  EXPECT_EQ(call->command, "get_log_enabled");
  EXPECT_EQ(call->args, (Json{{"x", 1}}));

  // The fields the check insists on stay in place, so this shows that leaving out "args" alone is
  // no reason to refuse.
  Json no_args = valid_body();
  no_args.erase("args");
  call = accept_bridge_message(message(no_args), kToken, kTop);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->args, Json::object());

  // Arguments are passed on as sent; the dispatcher decides what a non-object means.
  Json array_args = valid_body();
  array_args["args"] = Json::array({1, 2});
  call = accept_bridge_message(message(array_args), kToken, kTop);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->args, Json::array({1, 2}));
}

TEST(PageBridge, RefusesMessagesWithoutTheTokenOrFromElsewhere) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view top;
    const char* error;
  };
  // Builds the message text with a single field replaced or, for a discarded value, removed. A
  // null could not stand for "remove", since null is itself a value a message can carry.
  auto with = [](const char* key, Json value) {
    Json body = valid_body();
    if (value.is_discarded()) {
      body.erase(key);
    } else {
      body[key] = std::move(value);
    }
    return message(body);
  };
  // Discarded is a state that no JSON text can express, so it cannot be confused with a field
  // value under test.
  const Json missing(Json::value_t::discarded);
  const Case cases[] = {
      {"no token", with("token", missing), kTop, "bridge message refused: missing or wrong token"},
      {"wrong token", with("token", std::string(64, 'b')), kTop, "bridge message refused: missing or wrong token"},
      {"token prefix", with("token", kToken.substr(0, 63)), kTop, "bridge message refused: missing or wrong token"},
      {"empty token", with("token", ""), kTop, "bridge message refused: missing or wrong token"},
      {"token not text", with("token", 42), kTop, "bridge message refused: missing or wrong token"},
      {"other origin", with("origin", "https://shop.example"), kTop, "bridge message refused: not from the app origin"},
      {"look-alike origin", with("origin", "app://localhost.evil"), kTop,
       "bridge message refused: not from the app origin"},
      {"no origin", with("origin", missing), kTop, "bridge message refused: not from the app origin"},
      {"top left the app", message(valid_body()), "https://shop.example/", "bridge message refused: the window is not on the app origin"},
      {"top on look-alike host", message(valid_body()), "app://localhost.evil/index.html",
       "bridge message refused: the window is not on the app origin"},
      {"top blank", message(valid_body()), "", "bridge message refused: the window is not on the app origin"},
      {"top on another app document", message(valid_body()), "app://localhost/shop.html",
       "bridge message refused: the window is not on the app origin"},
      {"not JSON", "get_log_enabled", kTop,
       "bridge message refused: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'g'"},
      {"key given twice in the arguments",
       R"({"token":")" + kToken + R"(","origin":"app://localhost","cmd":"append_device_samples","args":{"samples":[{"deviceId":"a","deviceId":"b"}]}})",
       kTop, "bridge message refused: duplicate field `deviceId`"},
      {"command given twice",
       R"({"token":")" + kToken + R"(","origin":"app://localhost","cmd":"get_log_dir","cmd":"clear_log_files"})", kTop,
       "bridge message refused: duplicate field `cmd`"},
      {"arguments nested 60,000 deep",
       R"({"token":")" + kToken + R"(","origin":"app://localhost","cmd":"get_log_dir","args":)" + std::string(60000, '[') +
           std::string(60000, ']') + "}",
       kTop, "bridge message refused: nesting deeper than 128 levels"},
      {"JSON array", "[1,2]", kTop, "bridge message refused: not a bridge message"},
      {"no command", with("cmd", missing), kTop, "bridge message refused: no command name"},
      {"command not text", with("cmd", Json::array()), kTop, "bridge message refused: no command name"},
  };
  // The expected texts differ by check, so a message refused for the wrong reason fails here too.
  // The hand-written texts with a repeated key or deep nesting carry the right token and origin,
  // which leaves only the fault they are named for.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = accept_bridge_message(c.text, kToken, c.top);
    // An accepted message ends the whole test here, as there would be no error to read; a wrong
    // error text only marks its case and lets the others run.
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error().text, c.error);
  }
}

TEST(PageBridge, AppOriginUris) {
  for (const char* uri : {"app://localhost", "app://localhost/", "app://localhost/index.html?x#y"}) {
    EXPECT_TRUE(is_app_origin_uri(uri)) << uri;
  }
  for (const char* uri : {"app://localhost.evil/", "app://localhost:8080/", "app://localhost@evil/", "app://other/",
                          "APP://localhost/", "https://localhost/", "about:blank", ""}) {
    EXPECT_FALSE(is_app_origin_uri(uri)) << uri;
  }
  for (const char* uri : {"app://localhost/index.html", "app://localhost/index.html?x", "app://localhost/index.html#y"}) {
    EXPECT_TRUE(is_page_uri(uri, kPageUri)) << uri;
  }
  // After the page's own address only "?" or "#" may follow, so "index.htmlx" and
  // "index.html.evil" fail although they start with it.
  for (const char* uri : {"app://localhost/", "app://localhost/shop.html", "app://localhost/index.html.evil",
                          "app://localhost/index.htmlx", "app://localhost/nope", ""}) {
    EXPECT_FALSE(is_page_uri(uri, kPageUri)) << uri;
  }
  EXPECT_TRUE(is_app_blob_uri("blob:app://localhost/0f3c2a9e-51d4-4a8e-9d1b-7d2f4c1e8a00"));
  for (const char* uri : {"blob:app://localhost/", "blob:app://localhost", "blob:app://localhost.evil/x",
                          "blob:https://shop.example/x", "blob:null/x", "app://localhost/x", "BLOB:app://localhost/x",
                          "data:text/csv,a", ""}) {
    EXPECT_FALSE(is_app_blob_uri(uri)) << uri;
  }
}

TEST(PageBridge, TokensAreFreshRandomHex) {
  const std::string a = new_bridge_token();
  const std::string b = new_bridge_token();
  EXPECT_EQ(a.size(), 64u);
  // Holds for lower-case digits only; 64 of them at 4 bits each give the 256 bits.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// The quote inside the token is the point: embedded without escaping, it would end the script's
// string literal early and leave "en" behind as code.
TEST(PageBridge, ScriptEmbedsTokenAndVersionAsJsonStrings) {
  const std::string script = bridge_script("t0k\"en", "0.1.5");
  EXPECT_NE(script.find(R"(const token = "t0k\"en";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const version = "0.1.5";)"), std::string::npos);
  // Neither argument contains an "@", so one found here could only come from the script's own
  // text.
  EXPECT_EQ(script.find('@'), std::string::npos);
}

TEST(PageBridge, RepliesCarryValueOrPlainErrorText) {
  EXPECT_EQ(bridge_reply(Json{{"a", 1}}).view(), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(bridge_reply(Json(nullptr)).view(), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge_reply(fail("Command nope not found")).view(), R"({"ok":false,"error":"Command nope not found"})");
  // Ready-made JSON text must land in the reply as it is: "value" is an array here, not a quoted
  // string with escaped quotes inside.
  const std::string chart = R"([{"deviceId":"AA","samples":[]}])";
  EXPECT_EQ(bridge_reply(raw_json(std::vector<std::uint8_t>(chart.begin(), chart.end()))).view(),
            R"({"ok":true,"value":[{"deviceId":"AA","samples":[]}]})");
  // Device names come over the air: broken UTF-8 must not break the reply.
  EXPECT_EQ(bridge_reply(Json("bad \xff name")).view(), "{\"ok\":true,\"value\":\"bad \xef\xbf\xbd name\"}");
}

}  // namespace
}  // namespace collector::platform
