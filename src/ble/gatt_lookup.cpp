/*
 * Finds a peripheral by its id, discovers its services and picks the two characteristics the text
 * protocol uses. Lookup and discovery each repeat after a pause, because a first result may be
 * incomplete. `has_gatt_characteristics` decides whether discovery has to be repeated, and
 * `ble_find_characteristics` then reads the same table to hand the characteristics out, so
 * discovery has to come before it.
 */
#include "ble/gatt_lookup.h"

#include <algorithm>
#include <limits>

#include "ble/metrics.h"
#include "ble/texts.h"

namespace collector::ble {
namespace {

using central::Characteristic;
using central::Uuid;

bool lists_uuid(const std::vector<Characteristic>& known, const Uuid& uuid) {
  return std::any_of(known.begin(), known.end(), [&](const Characteristic& c) { return c.uuid == uuid; });
}

// Two passes, so that a match under the protocol's service wins even when another service lists
// the same UUID earlier.
std::optional<Characteristic> pick(const std::vector<Characteristic>& known, const Uuid& uuid) {
  for (const auto& c : known)
    if (c.uuid == uuid && c.service == protocol_service_uuid()) return c;
  for (const auto& c : known)
    if (c.uuid == uuid) return c;
  return std::nullopt;
}

}  // namespace

const central::Uuid& protocol_service_uuid() {
  // Parsed on the first call and kept for the program's life, so the returned reference stays
  // valid. The constant must be a parsable UUID.
  static const Uuid uuid = *Uuid::parse(texts::kServiceUuid);
  return uuid;
}
const central::Uuid& write_char_uuid() {
  static const Uuid uuid = *Uuid::parse(texts::kWriteCharUuid);
  return uuid;
}
const central::Uuid& notify_char_uuid() {
  static const Uuid uuid = *Uuid::parse(texts::kNotifyCharUuid);
  return uuid;
}

awaitable<std::shared_ptr<central::Peripheral>> find_peripheral_by_id(central::Adapter& adapter,
                                                                     std::string_view device_id) {
  auto listed = co_await adapter.peripherals();
  // A failed listing looks like an absent device, so `resolve_peripheral_with_retry` simply tries
  // again.
  if (!listed) co_return nullptr;
  for (auto& peripheral : *listed)
    if (peripheral && peripheral->id().text() == device_id) co_return std::move(peripheral);
  co_return nullptr;
}

awaitable<Result<ResolvedPeripheral>> resolve_peripheral_with_retry(const BleLink& link, central::Adapter& adapter,
                                                                   std::string_view device_id) {
  const auto start = link.clock.mono_now();
  for (int attempt = 1; attempt <= kResolveAttempts; ++attempt) {
    // The pause stands before each attempt but the first, so a device found at once costs no wait.
    // A full miss takes 14 pauses of 150 ms, 2100 ms in all, plus the lookups.
    if (attempt > 1) co_await link.pause(kResolvePause);
    auto found = co_await find_peripheral_by_id(adapter, device_id);
    if (found) co_return ResolvedPeripheral{std::move(found), elapsed_ms(start, link.clock.mono_now())};
  }
  co_return fail(std::string(texts::kPeripheralNotFound));
}

bool has_gatt_characteristics(const central::Peripheral& peripheral) {
  const auto known = peripheral.characteristics();
  // Both are needed: one carries the commands, the other the replies.
  return lists_uuid(known, write_char_uuid()) && lists_uuid(known, notify_char_uuid());
}

awaitable<Result<std::uint64_t>> ble_discover_services_retry(const BleLink& link, central::Peripheral& peripheral) {
  const auto first_start = link.clock.mono_now();
  if (auto discovered = co_await peripheral.discover_services(); !discovered)
    co_return fail(discovered.error().kind, texts::fill_text(texts::kDiscoverFailed, {discovered.error().text}));
  const std::uint64_t first_ms = elapsed_ms(first_start, link.clock.mono_now());
  if (has_gatt_characteristics(peripheral)) co_return first_ms;

  co_await link.pause(kDiscoverRetryPause);
  const auto second_start = link.clock.mono_now();
  // A second discovery that runs without error counts as success even if the characteristics are
  // still missing; callers test for them afterwards.
  if (auto discovered = co_await peripheral.discover_services(); !discovered)
    co_return fail(discovered.error().kind, texts::fill_text(texts::kDiscoverRetryFailed, {discovered.error().text}));
  const std::uint64_t second_ms = elapsed_ms(second_start, link.clock.mono_now());
  // Each attempt counts with its own duration (the pause between them is no discovery).
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding, since the unsigned sum would wrap: 400 and 250 give 650, an
  // overflowing pair gives the maximum.
  co_return first_ms > kMax - second_ms ? kMax : first_ms + second_ms;
}

Result<GattCharacteristics> ble_find_characteristics(const central::Peripheral& peripheral) {
  // Both picks use this one list, so they come from the same state of the table.
  const auto known = peripheral.characteristics();
  // A discovered peripheral without the protocol's characteristics has a stale GATT table: the
  // connection counts as lost, like the platform's own words for it.
  auto write = pick(known, write_char_uuid());
  if (!write) return fail(ErrorKind::kNotConnected, texts::fill_text(texts::kWriteCharMissing, {texts::kWriteCharUuid}));
  auto notify = pick(known, notify_char_uuid());
  if (!notify)
    return fail(ErrorKind::kNotConnected, texts::fill_text(texts::kNotifyCharMissing, {texts::kNotifyCharUuid}));
  return GattCharacteristics{std::move(*write), std::move(*notify)};
}

}  // namespace collector::ble
