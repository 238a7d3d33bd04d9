/*
 * Builds each command text together with its time-out and reply rule, writes it to the device, and
 * reads notifications until one satisfies the rule. The rule travels inside the request:
 * `ble_wait_reply` hands it to `read_device_reply`, which puts each notification through
 * `decode_notification` and then `answer_of`. An empty optional from a matcher means "keep
 * reading", while an empty string is a real answer and ends the wait. Nothing is remembered
 * between calls except what the notification stream has already given out, so a skipped
 * notification is gone for later readers of that stream.
 */
#include "ble/device_request.h"

#include <algorithm>

#include "ble/texts.h"
#include "common/local_time.h"
#include "common/text.h"

namespace collector::ble {

namespace {

using namespace std::chrono_literals;

// These limits cover the reply wait alone; time spent writing the command is not counted, since
// the deadline is taken in `ble_wait_reply`.
constexpr std::chrono::seconds kDateTimeout{12};
constexpr std::chrono::seconds kNameTimeout{12};
constexpr std::chrono::seconds kGetNameTimeout{8};
constexpr std::chrono::seconds kFlashTimeout{20};

// A deadline this far ahead stands for "never" without overflowing the clock.
constexpr std::chrono::seconds kFarestWait = std::chrono::hours(24 * 365 * 30);

// Cuts only the NULs at the end; one in the middle or in front stays. The result points into the
// caller's buffer.
std::string_view strip_trailing_nuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

std::string fill_payload(std::string_view tmpl, std::string_view value) { return texts::fill_text(tmpl, {value}); }

}  // namespace

std::string device_clock_text(const Clock& clock) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  std::string digits;
  // Keeping only the digits drops the separators whatever they are: 2025-01-02 11:04:05 local time
  // becomes 20250102110405.
  for (char c : format_local_datetime(to_local_time(secs)))
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

DeviceRequest set_date_request(const Clock& clock) {
  // The time is fixed in the payload here, so a request kept for later, or written a second time,
  // still carries the old time.
  return {fill_payload(texts::kRequestSetDate, device_clock_text(clock)), kDateTimeout, texts::kOpSync,
          texts::kReplySetDate, ReplyRule::kSetDate};
}

DeviceRequest init_set_date_request(const Clock& clock) {
  auto request = set_date_request(clock);
  request.label = texts::kOpInitSyncDate;
  return request;
}

DeviceRequest get_name_request() {
  // The expected text is only a pattern shown in the time-out message. Recognition rests on the
  // tags that `parse_name_reply` looks for.
  return {std::string(texts::kRequestGetName), kGetNameTimeout, texts::kOpGetName, texts::kReplyGetNameExpected,
          ReplyRule::kGetName};
}

DeviceRequest set_name_request(std::string_view validated_name) {
  // The name goes into the text unchecked. The command itself ends in '/', as in "@setname一二三/",
  // which is why the name must have been validated before.
  return {fill_payload(texts::kRequestSetName, validated_name), kNameTimeout, texts::kOpSetName,
          texts::kReplySetName, ReplyRule::kSetName};
}

DeviceRequest flash_led_request() {
  return {std::string(texts::kRequestFlashLed), kFlashTimeout, texts::kOpFlashLed, texts::kReplyFlashLed,
          ReplyRule::kFlashLed};
}

Result<std::string> validate_device_name(std::string_view name) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) return fail(std::string(texts::kNameEmpty));
  if (trimmed.find('/') != std::string_view::npos) return fail(std::string(texts::kNameHasSlash));
  // Counted after trimming, so outer spaces use up none of the 12 characters.
  if (count_code_points(trimmed) > static_cast<std::size_t>(texts::kDeviceNameMaxChars))
    return fail(texts::fill_text(texts::kNameTooLong, {std::to_string(texts::kDeviceNameMaxChars)}));
  return std::string(trimmed);
}

std::optional<std::string> parse_name_reply(std::string_view text) {
  // The second trim reaches white space that stood before the trailing NULs: "[/n] \0\0" ends in
  // "[/n]" afterwards.
  const std::string_view reply = trim(strip_trailing_nuls(trim(text)));
  if (reply.empty()) return std::nullopt;
  const std::size_t open = reply.find(texts::kNameOpenTag);
  if (open == std::string_view::npos) return std::nullopt;
  // The closing tag is searched only behind the first opening one. In "[/n][n]Wheel[/n]" the
  // leading "[/n]" is therefore ignored, and "[n]Wheel[/n]tail[/n]" gives "Wheel".
  const std::string_view rest = reply.substr(open + texts::kNameOpenTag.size());
  const std::size_t close = rest.find(texts::kNameCloseTag);
  if (close == std::string_view::npos) return std::string();
  const std::string_view name = trim(rest.substr(0, close));
  // Must come before the validation, which rejects an empty name: here it is an answer, a device
  // without a name, and not a reason to read on.
  if (name.empty()) return std::string();
  auto valid = validate_device_name(name);
  // A name that breaks the rules counts as no answer, so the reader goes on to the next
  // notification and the validation error is dropped.
  if (!valid) return std::nullopt;
  return std::move(*valid);
}

// Trimming white space and trailing NULs first changes nothing for these tests: a reply word holds
// neither, so what is cut from the ends can neither make nor break an occurrence of it.
bool match_set_date_reply(std::string_view text) { return contains_ascii_ci(text, texts::kReplySetDate); }

bool match_set_name_reply(std::string_view text) { return contains_ascii_ci(text, texts::kReplySetName); }

std::optional<std::string> match_flash_led_reply(std::string_view text) {
  if (!contains_ascii_ci(text, texts::kReplyFlashLed)) return std::nullopt;
  // NULs go first so that white space in front of them becomes the end and is trimmed too. The
  // device's own letter case is kept: "FLASHLEDOK\0" gives "FLASHLEDOK".
  return std::string(trim(strip_trailing_nuls(text)));
}

std::optional<std::string> answer_of(ReplyRule rule, std::string_view text) {
  switch (rule) {
    case ReplyRule::kSetDate:
      if (match_set_date_reply(text)) return std::string(texts::kReplySetDate);
      return std::nullopt;
    case ReplyRule::kSetName:
      if (match_set_name_reply(text)) return std::string(texts::kReplySetName);
      return std::nullopt;
    case ReplyRule::kFlashLed: return match_flash_led_reply(text);
    case ReplyRule::kGetName: return parse_name_reply(text);
  }
  // Reached only by a value outside the enumerators; it answers nothing.
  return std::nullopt;
}

std::string decode_notification(const central::Bytes& value) {
  // The size is passed along, so NULs inside the value do not cut the text short.
  return repair_utf8(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

awaitable<Status> ble_write_command(central::Peripheral& peripheral, const central::Characteristic& characteristic,
                                    std::string_view payload) {
  // This copy lives in the coroutine and serves both attempts. The caller's text has to stay valid
  // until it is made.
  const central::Bytes bytes(payload.begin(), payload.end());
  if (auto written = co_await peripheral.write(characteristic, bytes, central::WriteType::kWithResponse); written)
    co_return Status{};
  // Some counters refuse a write with response; the first failure's text says nothing more.
  auto again = co_await peripheral.write(characteristic, bytes, central::WriteType::kWithoutResponse);
  if (!again) co_return fail(again.error().kind, texts::fill_text(texts::kWriteFailed, {again.error().text}));
  co_return Status{};
}

awaitable<std::optional<std::string>> read_device_reply(central::NotificationStream& stream, ReplyRule rule) {
  for (;;) {
    auto notification = co_await stream.next();
    if (!notification) co_return std::nullopt;
    // Tests whether there is an answer, not whether it has characters: the empty name of "[n][/n]"
    // is returned here.
    if (auto reply = answer_of(rule, decode_notification(notification->value))) co_return reply;
  }
}

std::string reply_timeout_text(const DeviceRequest& request) {
  return texts::fill_text(texts::kReplyTimeout, {std::to_string(request.timeout.count()), request.expected});
}

namespace {

awaitable<void> wait_for_deadline(const BleLink& link, std::chrono::steady_clock::time_point deadline) {
  if (link.wait_until) {
    co_await link.wait_until(deadline);
  } else {
    // `sleep_for` takes a duration, so the time left is worked out when this wait starts, from the
    // same clock that set the deadline.
    co_await sleep_for(deadline - link.clock.mono_now());
  }
}

}  // namespace

awaitable<Result<std::string>> ble_wait_reply(const BleLink& link, central::NotificationStream& stream,
                                              const DeviceRequest& request) {
  // The cap is applied before the addition, so a huge time-out cannot push the time point past its
  // range.
  const auto deadline = link.clock.mono_now() + std::min<std::chrono::steady_clock::duration>(
                                                    request.timeout, kFarestWait);
  // The race returns only once the reader has ended, so the stream outlives it. (g++ 12 destroys a
  // temporary of a co_await full-expression twice: the race is made first.)
  auto race = with_deadline(read_device_reply(stream, request.rule), wait_for_deadline(link, deadline));
  auto reply = co_await std::move(race);
  // Two layers of optional tell the outcomes apart: the outer one is empty when the deadline won,
  // the inner one when the stream ended. What remains is the reply, which may be an empty string.
  if (!reply) co_return fail(ErrorKind::kReplyTimedOut, reply_timeout_text(request));
  if (!*reply) co_return fail(std::string(texts::kReplyStreamEnded));
  co_return std::move(**reply);
}

}  // namespace collector::ble
