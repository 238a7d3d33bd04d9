#pragma once
// The counters' GATT text protocol: the requests, how one is written, and how its reply is read
// and recognised within its time-out.
//
// A request is a short UTF-8 text written to the write characteristic (ffe1); the counter answers
// with text notifications on the notify characteristic (ffe4). Every notification is judged on
// its own: it is decoded as UTF-8 by itself (invalid bytes become U+FFFD, so nothing read from a
// device ever carries invalid UTF-8 further), and notifications are never joined, so a reply
// split over two of them is not recognised. Letters of a reply word are compared ASCII-only
// without case; every other character must match exactly.
//
// How an exchange uses these (device_exchange.h runs the whole of it):
//   subscribe first, then `ble_write_command`, then `ble_wait_reply`. The wait has one absolute
//   deadline, taken when it starts: notifications that are skipped do not extend it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ble/central/central.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/clock.h"
#include "common/result.h"

namespace collector::ble {

// Which test a notification must pass to answer a request.
enum class ReplyRule {
  kSetDate,   // contains SetDateOK
  kSetName,   // contains SetNameOK
  kFlashLed,  // contains flashledOK; the reply is the whole text
  kGetName,   // "[n]" name "[/n]"; the reply is the name (possibly empty)
};

// One request of the protocol.
struct DeviceRequest {
  std::string payload;            // written as its UTF-8 bytes, no terminator
  std::chrono::seconds timeout;   // how long the reply wait may last
  std::string_view label;         // names the operation; changes no behaviour
  std::string_view expected;      // the reply word, as the time-out message names it
  ReplyRule rule;
};

// The five requests. `set_date_request` reads the local wall-clock time of `clock` now, so build
// it at the moment the time should be taken. `set_name_request` expects a name that passed
// `validate_device_name`.
DeviceRequest set_date_request(const Clock& clock);       // pelmora_ble_sync, 12 s
DeviceRequest init_set_date_request(const Clock& clock);  // pelmora_ble_init_sync_date, 12 s
DeviceRequest get_name_request();                         // "@getname/", 8 s
DeviceRequest set_name_request(std::string_view validated_name);  // 12 s
DeviceRequest flash_led_request();                        // "@flashled/", 20 s

// The local time of `clock` as 14 digits, "%Y%m%d%H%M%S".
std::string device_clock_text(const Clock& clock);

// ---- Names ------------------------------------------------------------------------------------

// The trimmed name, or "设备名称不能为空" / "设备名称不能包含 /" / "设备名称最多 12 个字符", tested in
// that order. Length counts code points (12 CJK characters pass).
Result<std::string> validate_device_name(std::string_view name);

// The name in one decoded name reply: none when the text holds no "[n]", or when the name between
// the tags fails `validate_device_name`; the empty name when "[/n]" is missing or nothing stands
// between the tags. White space around the reply and trailing NULs are ignored.
std::optional<std::string> parse_name_reply(std::string_view text);

// ---- Reply rules, on one decoded notification text ---------------------------------------------

bool match_set_date_reply(std::string_view text);
bool match_set_name_reply(std::string_view text);
// The reply handed back: the text without trailing NULs, then trimmed; none when it does not match.
std::optional<std::string> match_flash_led_reply(std::string_view text);

// The reply a notification gives under `rule`, or none when it does not answer. The set-date and
// set-name rules answer with their reply word.
std::optional<std::string> answer_of(ReplyRule rule, std::string_view text);

// A notification's value as text: UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_notification(const central::Bytes& value);

// ---- Writing and waiting -------------------------------------------------------------------------

// Writes `payload` with response and, when that fails for any reason, once more without
// response. "写入命令失败：{}" with the second failure's text when both fail.
awaitable<Status> ble_write_command(central::Peripheral& peripheral, const central::Characteristic& characteristic,
                                    std::string_view payload);

// Takes notifications until one answers under `rule` (its reply) or the stream ends (none). Sets
// no time limit of its own.
awaitable<std::optional<std::string>> read_device_reply(central::NotificationStream& stream, ReplyRule rule);

// The time-out message of `request`: three lines, its time-out in seconds and its expected word.
std::string reply_timeout_text(const DeviceRequest& request);

// Waits for the reply to `request`: the first answering notification's reply, "收到空应答流" when
// the stream ends first, the time-out message when the deadline (now on the link's clock + the
// request's time-out) passes first. Disconnects nothing. The deadline timer is the link's
// `wait_until` when set (tests drive it by their manual clock), else a real timer.
awaitable<Result<std::string>> ble_wait_reply(const BleLink& link, central::NotificationStream& stream,
                                              const DeviceRequest& request);

}  // namespace collector::ble
