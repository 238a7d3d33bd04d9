// What a virtual lap counter does: count laps in bouts on its own clock, reset at its midnight,
// broadcast its encrypted record, show its GATT table and answer the text protocol.

#include <algorithm>
#include <cmath>

#include "ble/central/adv_block.h"
#include "ble/central/sim/internal.h"
#include "ble/central/texts.h"

namespace collector::ble::sim {
namespace {

using namespace std::chrono;
using central::CharacteristicFlags;

constexpr std::int64_t kDaySeconds = 86400;

// Rounds towards minus infinity where C++ division rounds towards zero: floor_div(-1, 86400) is
// -1, not 0, so a time just before 1970 falls on the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The host's local wall clock as seconds, read as if it were UTC.
std::int64_t host_local_seconds(const Clock& clock) {
  const auto epoch = floor<seconds>(clock.wall_now().time_since_epoch()).count();
  return wall_as_utc_seconds(to_local_time(epoch));
}

// Packs the date in decimal: 14 March 2025 gives 20250000 + 300 + 14 = 20250314. Negative years
// count as 0 because the result is unsigned.
std::uint32_t yyyymmdd(std::int64_t local_seconds) {
  const LocalDate d = civil_from_days(floor_div(local_seconds, kDaySeconds));
  return static_cast<std::uint32_t>(std::max(0, d.year) * 10000 + d.month * 100 + d.day);
}

// Running time of the bout schedule from the world's start up to `t`.
nanoseconds running_until(const SimCore& core, const SimBout& bout, steady_clock::time_point t) {
  // Each period begins with its running part. A run longer than the period is capped to it, which
  // means running without a pause; a zero or negative period or run means no running at all.
  const auto every = duration_cast<nanoseconds>(bout.every);
  const auto run = std::min(duration_cast<nanoseconds>(bout.run), every);
  if (every.count() <= 0 || run.count() <= 0 || t <= core.start) return nanoseconds(0);
  const auto since = duration_cast<nanoseconds>(t - core.start);
  // Whole periods plus the started one: with a run of 20 s every 60 s, 130 s after the start gives
  // 2 * 20 s + min(10 s, 20 s) = 50 s. Subtracting two such totals gives the running time between
  // two moments.
  return run * (since / every) + std::min(since % every, run);
}

Characteristic make_char(std::uint16_t uuid, std::uint16_t service, std::uint32_t flags, std::string handle) {
  return Characteristic{Uuid::from_short(uuid), Uuid::from_short(service), flags, std::move(handle)};
}

// Changes only ASCII letters, so the bytes of a UTF-8 name inside a reply survive.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "@date" + 14 digits + "/" → the local time it names.
std::optional<LocalDateTime> parse_date_request(std::string_view text) {
  constexpr std::string_view kPrefix = "@date";
  // The 15 are the 14 digits and the closing slash. The exact length makes the fixed positions
  // read below valid.
  if (!starts_with(text, kPrefix) || text.size() != kPrefix.size() + 15 || text.back() != '/') return std::nullopt;
  std::string_view digits = text.substr(kPrefix.size(), 14);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (digits[i] - '0');
    return v;
  };
  // "20250314080000" splits into 2025, 3, 14, 8, 0 and 0. The digits were checked above, so only
  // the ranges remain to be tested; a second of 60 is refused.
  LocalDateTime t{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)};
  if (!is_valid_date(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

// The counter's manufacturer data: its encrypted record under company 0x07D7 (cut short or
// lengthened as configured) and the other companies' entries before or after it.
std::vector<ManufacturerEntry> manufacturer_data(const SimCore& core, const SimCounterState& s) {
  const PelmoraAdvRecord record{s.config.device_type, s.config.firmware, s.date, s.day_count};
  const auto block = encrypt_advertisement(record, core.key);
  Bytes payload(block.begin(), block.end());
  // A configured size shorter than the block cuts it, and the extra bytes are then ignored. A size
  // equal to or above the block's changes nothing, and the extras 0xA0, 0xA1 and so on are
  // appended.
  if (s.config.payload_bytes && *s.config.payload_bytes < payload.size()) {
    payload.resize(*s.config.payload_bytes);
  } else {
    for (std::size_t i = 0; i < s.config.extra_bytes; ++i) payload.push_back(static_cast<std::uint8_t>(0xA0 + i));
  }
  std::vector<ManufacturerEntry> entries;
  if (s.config.other_manufacturer_data_first) entries = s.config.other_manufacturer_data;
  entries.push_back(ManufacturerEntry{texts::kPelmoraCompanyId, std::move(payload)});
  if (!s.config.other_manufacturer_data_first)
    entries.insert(entries.end(), s.config.other_manufacturer_data.begin(), s.config.other_manufacturer_data.end());
  return entries;
}

}  // namespace

// Stores the counter's clock as an offset from the host's, so it runs on with the host: a
// configured time one hour ahead gives 3600. This must come before the first advance, which would
// otherwise see a changed date and clear the configured day count.
void SimAccess::init_counter(SimCore& core, SimCounter& counter) {
  auto& s = state(counter);
  const std::int64_t host = host_local_seconds(core.clock);
  s.clock_offset_s = s.config.clock ? wall_as_utc_seconds(*s.config.clock) - host : 0;
  s.date = yyyymmdd(host + s.clock_offset_s);
  s.day_count = s.config.day_count;
  s.last_update = core.clock.mono_now();
}

// Brings the laps up to the present by adding the running time since the last update. It can be
// called at any interval, since partial laps are carried over.
void SimAccess::advance(SimCore& core, SimCounter& counter) {
  auto& s = state(counter);
  const auto now = core.clock.mono_now();
  const std::int64_t own = host_local_seconds(core.clock) + s.clock_offset_s;
  auto from = s.last_update;
  const std::uint32_t today = yyyymmdd(own);
  if (today != s.date) {
    // The counter's own midnight passed (or its clock was set to another day): a new day count.
    s.date = today;
    s.day_count = 0;
    s.lap_fraction = 0;
    const auto since_midnight = seconds(own - floor_div(own, kDaySeconds) * kDaySeconds);
    // Only the time since midnight belongs to the new day. If the last update was 90 s ago and the
    // counter's clock shows 00:00:30, counting starts 30 s ago and the 60 s before midnight are
    // dropped.
    from = std::max(from, now - since_midnight);
  }
  if (now > from && s.config.bout.laps_per_minute > 0) {
    const auto ran = running_until(core, s.config.bout, now) - running_until(core, s.config.bout, from);
    // 30 s of running at 50 laps per minute adds 25 laps. The part below a whole lap stays in
    // `lap_fraction`, so frequent short updates lose nothing.
    s.lap_fraction += duration<double>(ran).count() * s.config.bout.laps_per_minute / 60.0;
    const double whole = std::floor(s.lap_fraction);
    s.lap_fraction -= whole;
    // The count stops at 65535 instead of wrapping round to 0.
    s.day_count = static_cast<std::uint16_t>(std::min<double>(65535.0, s.day_count + whole));
  }
  s.last_update = std::max(s.last_update, now);
}

// Sends one advertisement as a run of separate events to each powered adapter that is scanning.
// The day count is taken as it stands, so advance has to run first if it is to be current.
void SimAccess::advertise(SimCore& core, const std::shared_ptr<SimCounter>& counter,
                          const std::vector<std::shared_ptr<SimAdapter>>& adapters,
                          const std::vector<ManufacturerEntry>* override_entries) {
  auto& s = state(*counter);
  if (!s.config.in_range) return;
  if (s.connected && s.config.silent_while_connected) return;
  const auto now = core.clock.mono_now();
  // Override entries skip the due time and leave it as it was, so the regular rhythm goes on. A
  // regular advertisement sets the next one from now, so a late tick does not cause a burst to
  // catch up, and the slot is used up even if no adapter is scanning.
  if (!override_entries && s.next_advert && now < *s.next_advert) return;
  if (!override_entries) s.next_advert = now + s.config.advertise_every;

  const std::vector<ManufacturerEntry> entries = override_entries ? *override_entries : manufacturer_data(core, s);

  for (const auto& adapter : adapters) {
    auto& a = state(*adapter);
    if (!a.scanning() || a.config.power != central::AdapterPower::kPoweredOn) continue;
    // This must be looked up before `remember`; afterwards the counter would look known and be
    // reported as updated instead of discovered.
    const bool first = std::find(a.known.begin(), a.known.end(), counter) == a.known.end();
    if (first) remember(adapter, counter);
    CentralEvent event;
    event.peripheral = counter->address();
    event.kind = first ? CentralEvent::Kind::kDiscovered : CentralEvent::Kind::kUpdated;
    broadcast(*adapter, event);
    event.kind = CentralEvent::Kind::kManufacturerData;
    event.manufacturer_data = entries;
    broadcast(*adapter, event);
    // The same event object is reused, so each payload is cleared before the next kind is sent and
    // an event carries only its own data.
    event.manufacturer_data.clear();
    if (s.config.service_data) {
      event.kind = CentralEvent::Kind::kServiceData;
      event.service_data = *s.config.service_data;
      broadcast(*adapter, event);
      event.service_data.clear();
    }
    if (s.config.services) {
      event.kind = CentralEvent::Kind::kServices;
      event.services = *s.config.services;
      broadcast(*adapter, event);
    }
  }
}

std::vector<Characteristic> SimAccess::discovered_characteristics(GattLayout layout, int discover_count) {
  const auto gap = make_char(0x2A00, 0x1800, central::kCharRead, "service0001/char0002");
  const std::uint32_t write_flags = central::kCharWrite | central::kCharWriteWithoutResponse;
  const std::uint32_t notify_flags = central::kCharNotify;
  const auto write = make_char(0xFFE1, 0xFFE0, write_flags, "service0010/char0011");
  const auto notify = make_char(0xFFE4, 0xFFE0, notify_flags, "service0010/char0014");
  const auto other_write = make_char(0xFFE1, 0xFFF0, write_flags, "service0020/char0021");
  const auto other_notify = make_char(0xFFE4, 0xFFF0, notify_flags, "service0020/char0024");
  switch (layout) {
    case GattLayout::kStandard: return {gap, write, notify};
    case GattLayout::kMissingWrite: return {gap, notify};
    case GattLayout::kMissingNotify: return {gap, write};
    case GattLayout::kNoService: return {gap};
    case GattLayout::kOtherService: return {gap, other_write, other_notify};
    // The pair under 0xFFF0 comes first, so a search by characteristic uuid alone finds the wrong
    // service's entry before the one under 0xFFE0.
    case GattLayout::kDuplicated: return {gap, other_write, other_notify, write, notify};
    case GattLayout::kAfterSecondDiscovery:
      // The caller counts the discovery before asking, so the first one arrives here as 1 and
      // shows only the 0x2A00 entry.
      if (discover_count <= 1) return {gap};
      return {gap, write, notify};
  }
  return {gap};
}

void SimAccess::receive_request(SimCore& core, const std::shared_ptr<SimCounter>& counter, const std::string& text) {
  auto& s = state(*counter);
  // Laps up to now are counted under the old clock before a date request can move it.
  advance(core, *counter);
  // Matches the exact text and returns before any effect: an ignored flash request is not counted
  // and an ignored date request leaves the clock alone.
  if (std::find(s.config.unanswered_requests.begin(), s.config.unanswered_requests.end(), text) !=
      s.config.unanswered_requests.end())
    return;
  std::optional<std::string> reply;
  if (text == texts::kRequestGetName) {
    reply = std::string(texts::kNameOpenTag) + s.config.stored_name + std::string(texts::kNameCloseTag);
  } else if (text == texts::kRequestFlashLed) {
    ++s.flash_count;
    reply = std::string(texts::kReplyFlashLed);
  } else if (auto when = parse_date_request(text)) {
    s.clock_offset_s = wall_as_utc_seconds(*when) - host_local_seconds(core.clock);
    // Applies a changed date at once. The first advance has just moved the last update to now, so
    // a new day starts from a count of 0; the same date keeps the count.
    advance(core, *counter);
    reply = std::string(texts::kReplySetDate);
  } else if (starts_with(text, "@setname") && text.size() > 9 && text.back() == '/') {
    // The 9 are the eight characters of "@setname" and the slash, so "@setnameAB/" (11 characters)
    // stores the 2 characters "AB". An empty name does not match and gets no reply.
    s.config.stored_name = text.substr(8, text.size() - 9);
    reply = std::string(texts::kReplySetName);
  }
  if (!reply) return;

  std::vector<std::string> parts;
  switch (s.config.reply) {
    case ReplyVariant::kNormal: parts = {*reply}; break;
    case ReplyVariant::kLowerCase: parts = {ascii_lower(*reply)}; break;
    case ReplyVariant::kUpperCase: parts = {ascii_upper(*reply)}; break;
    case ReplyVariant::kTrailingNuls: parts = {*reply + std::string(2, '\0')}; break;
    case ReplyVariant::kJunkFirst: parts = {"BUSY", *reply}; break;
    case ReplyVariant::kSplit: {
      // Moves the cut past UTF-8 continuation bytes (10xxxxxx), so a character of the name is
      // never divided between two notifications.
      std::size_t mid = reply->size() / 2;
      while (mid < reply->size() && (static_cast<unsigned char>((*reply)[mid]) & 0xC0) == 0x80) ++mid;
      parts = {reply->substr(0, mid), reply->substr(mid)};
      break;
    }
    case ReplyVariant::kSilence: return;
    // Ends the notification streams but leaves the counter connected, unlike `drop`.
    case ReplyVariant::kStreamClosed:
      for (auto& stream : s.notify_streams) stream.close();
      s.notify_streams.clear();
      return;
  }
  if (s.config.reply_delay.count() <= 0) {
    for (const auto& part : parts) push_notification(*counter, part);
    return;
  }
  // The waiting reply holds the counter weakly, so it does not keep it alive; if the counter is
  // gone by then, the reply is dropped.
  std::weak_ptr<SimCounter> weak = counter;
  asio::co_spawn(
      core.executor,
      [weak, parts = std::move(parts), delay = s.config.reply_delay]() -> asio::awaitable<void> {
        co_await sleep_for(delay);
        auto c = weak.lock();
        if (!c) co_return;
        // The caller's lock is gone by the time the delay ends, so the mutex is taken again here,
        // after the wait and not across it. `c` is declared before the lock and so outlives it,
        // keeping the mutex alive until it is released.
        std::lock_guard lock(SimAccess::core(*c)->mutex);
        for (const auto& part : parts) push_notification(*c, part);
      },
      asio::detached);
}

// Delivers nothing unless the counter is connected and a notify characteristic from the last
// discovery is subscribed. A delayed reply that comes after a disconnect therefore vanishes.
void SimAccess::push_notification(SimCounter& counter, std::string_view text) {
  auto& s = state(counter);
  if (!s.connected) return;
  const Uuid notify_uuid = Uuid::from_short(0xFFE4);
  const auto it = std::find_if(s.known.begin(), s.known.end(), [&](const Characteristic& c) {
    return c.uuid == notify_uuid && s.subscribed.contains(c.handle);
  });
  if (it == s.known.end()) return;
  Notification n{it->uuid, Bytes(text.begin(), text.end())};
  // A push that returns false marks a stream that no longer takes items, and it is removed in the
  // same pass.
  std::erase_if(s.notify_streams, [&](const StreamSource<Notification>& stream) { return !stream.push(n); });
}

// Does nothing on a counter without a link, so a repeated call sends no second event. The
// discovered characteristics and the discovery count survive, but subscriptions and streams must
// be set up again after a reconnect.
void SimAccess::drop(SimCounter& counter) {
  auto& s = state(counter);
  if (!s.connected) return;
  s.connected = false;
  s.subscribed.clear();
  for (auto& stream : s.notify_streams) stream.close();
  s.notify_streams.clear();
  CentralEvent event;
  event.kind = CentralEvent::Kind::kDisconnected;
  event.peripheral = counter.address();
  for (auto& weak : s.known_by)
    if (auto adapter = weak.lock()) broadcast(*adapter, event);
}

}  // namespace collector::ble::sim
