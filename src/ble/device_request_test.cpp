// The counters' text protocol without a radio: the reply rules, the name reply, the name rules
// and the five requests.

#include "ble/device_request.h"

#include <gtest/gtest.h>

#include "db/test_support.h"

namespace collector::ble {
namespace {

using namespace std::string_literals;

// Runs single notification texts through `answer_of`. The set-date and set-name rows expect the
// fixed reply word whatever case or extra text came in, while the flash rows expect the device's
// own text back, cleaned at its ends.
TEST(DeviceReplyRules, EachNotificationAloneAsciiCaseOnly) {
  const struct {
    ReplyRule rule;
    // Rows with "\0" need the `s` suffix: without it the string would be built from a C string and
    // end at the first NUL, leaving nothing to strip.
    std::string text;
    std::optional<std::string> answer;
  } cases[] = {
      {ReplyRule::kSetDate, "SetDateOK", "SetDateOK"},
      {ReplyRule::kSetDate, "setdateok\0\0"s, "SetDateOK"},
      {ReplyRule::kSetDate, "  ack SETDATEOK 42 \0"s, "SetDateOK"},
      {ReplyRule::kSetDate, "SetDate OK", std::nullopt},
      {ReplyRule::kSetDate, "SetDate", std::nullopt},
      {ReplyRule::kSetDate, "SetNameOK", std::nullopt},
      // Only A-Z fold: the long s (U+017F) and full-width letters are not an "s".
      {ReplyRule::kSetDate, "\u017FetDateOK", std::nullopt},
      {ReplyRule::kSetDate, "\uFF33etDateOK", std::nullopt},
      {ReplyRule::kSetName, "SetNameOK", "SetNameOK"},
      {ReplyRule::kSetName, "sEtNaMeOk", "SetNameOK"},
      {ReplyRule::kSetName, "SetDateOK", std::nullopt},
      {ReplyRule::kFlashLed, "flashledOK", "flashledOK"},
      {ReplyRule::kFlashLed, "FLASHLEDOK\0\0"s, "FLASHLEDOK"},
      {ReplyRule::kFlashLed, " led: flashledOK, 3 blinks \t\0"s, "led: flashledOK, 3 blinks"},
      {ReplyRule::kFlashLed, "flashled OK", std::nullopt},
      {ReplyRule::kGetName, "[n]Wheel[/n]", "Wheel"},
      {ReplyRule::kGetName, "flashledOK", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(answer_of(c.rule, c.text), c.answer);
  }
}

TEST(DeviceReplyRules, NotificationsAreDecodedAloneWithInvalidBytesReplaced) {
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that ends here. Each becomes
  // one U+FFFD, and the reply word between them is still found.
  const central::Bytes value = {0xFF, 'S', 'e', 't', 'N', 'a', 'm', 'e', 'O', 'K', 0xC3};
  const std::string text = decode_notification(value);
  EXPECT_EQ(text, "\uFFFDSetNameOK\uFFFD");
  EXPECT_TRUE(match_set_name_reply(text));
  // A name around broken bytes comes out as valid UTF-8, fit for JSON and the log.
  const central::Bytes name = {'[', 'n', ']', 'A', 0xE4, 0xB8, 'B', '[', '/', 'n', ']'};
  // 0xE4 0xB8 begins a three-byte character that "B" breaks off; both bytes together give a single
  // U+FFFD. The name then counts three code points and passes the length rule.
  EXPECT_EQ(parse_name_reply(decode_notification(name)), "A\uFFFDB");
}

// Covers the three outcomes of a name reply: a name, the empty name and no answer. The tags are
// compared with their case, so "[N]" opens nothing, and the 12-character rows sit on either side
// of the limit.
TEST(DeviceNameReply, Table) {
  const struct {
    std::string text;
    // An empty string and none must stay distinct, as the first ends a reply wait and the second
    // lets it continue.
    std::optional<std::string> name;  // none: the notification does not answer
  } cases[] = {
      {"[n]Wheel 3[/n]", "Wheel 3"},
      {"  [n] Wheel 3 \t[/n] \0\0"s, "Wheel 3"},
      {"\0[n]Wheel[/n]"s, "Wheel"},
      {"name=[n]Wheel[/n]tail[/n]", "Wheel"},
      {"[/n][n]Wheel[/n]", "Wheel"},
      {"[n][/n]", ""},
      {"[n]   [/n]", ""},
      {"[n]Wheel", ""},
      {"[n]一二三四五六七八九十一二[/n]", "一二三四五六七八九十一二"},
      {"[n]一二三四五六七八九十一二三[/n]", std::nullopt},
      {"[n]ABCDEFGHIJKLM[/n]", std::nullopt},
      {"[n]a/b[/n]", std::nullopt},
      {"Wheel", std::nullopt},
      {"[N]Wheel[/N]", std::nullopt},
      {"", std::nullopt},
      {" \0\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_name_reply(c.text), c.name);
  }
}

// Checks trimming, the order of the tests and the length limit. The ideographic space U+3000 and
// the no-break space U+00A0 count as white space, so a name made only of such characters is empty.
TEST(DeviceNameRules, Table) {
  const std::string too_long = "设备名称最多 12 个字符";
  const struct {
    std::string name;
    std::string expected;  // the validated name, or the error text
  } cases[] = {
      {"  Wheel  ", "Wheel"},
      {"\u3000Wheel\u00A0", "Wheel"},
      {"", "设备名称不能为空"},
      {" \t\u3000", "设备名称不能为空"},
      {"/", "设备名称不能包含 /"},
      {" a/b ", "设备名称不能包含 /"},
      {"a/bcdefghijklmnop", "设备名称不能包含 /"},  // the slash is found before the length
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {"ABCDEFGHIJKLM", too_long},
      {"一二三四五六七八九十一二", "一二三四五六七八九十一二"},  // 36 bytes, 12 characters
      {"一二三四五六七八九十一二三", too_long},
      {" 一二三四五六七八九十一二 ", "一二三四五六七八九十一二"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = validate_device_name(c.name);
    // One string column serves both outcomes: the name when validation succeeds, the error text
    // when it fails.
    EXPECT_EQ(valid ? *valid : valid.error().text, c.expected);
  }
}

// Pins the exact wire text and messages of the requests, so a changed constant or template shows
// up here.
TEST(DeviceRequests, PayloadsTimeoutsLabelsAndTimeoutTexts) {
  // The payload holds local time, so the zone is fixed to keep the digits independent of the
  // machine. It has to be in place before the table below builds its requests.
  db::testing::ScopedTimeZone zone("Asia/Shanghai");
  // 2025-01-02 03:04:05 UTC is 11:04:05 in Shanghai.
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1735787045)));
  // The shared tail of the time-out messages. It starts with the full stop that closes the first
  // line and adds the other two lines.
  const std::string lines = "。\n命令已写入，请检查设备是否在 FFE4 上上报字符串。\n蓝牙连接仍会保持。";
  // The requests are built while this table is initialised. The manual clock does not move, so
  // both date requests carry the same digits and differ only in label.
  const struct {
    DeviceRequest request;
    std::string payload;
    int seconds;
    std::string_view label;
    std::string timeout_text;
  } cases[] = {
      {set_date_request(clock), "@date20250102110405/", 12, "pelmora_ble_sync",
       "等待设备应答超时：12 秒内未收到 SetDateOK" + lines},
      {init_set_date_request(clock), "@date20250102110405/", 12, "pelmora_ble_init_sync_date",
       "等待设备应答超时：12 秒内未收到 SetDateOK" + lines},
      {get_name_request(), "@getname/", 8, "pelmora_ble_get_name", "等待设备应答超时：8 秒内未收到 [n]名称[/n]" + lines},
      {set_name_request("一二三"), "@setname一二三/", 12, "pelmora_ble_set_name",
       "等待设备应答超时：12 秒内未收到 SetNameOK" + lines},
      {flash_led_request(), "@flashled/", 20, "pelmora_ble_flash_led",
       "等待设备应答超时：20 秒内未收到 flashledOK" + lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(c.request.payload, c.payload);
    EXPECT_EQ(c.request.timeout, std::chrono::seconds(c.seconds));
    EXPECT_EQ(c.request.label, c.label);
    // The seconds and the expected word are filled in from the request itself, so this also checks
    // its `expected` field.
    EXPECT_EQ(reply_timeout_text(c.request), c.timeout_text);
  }
}

}  // namespace
}  // namespace collector::ble
