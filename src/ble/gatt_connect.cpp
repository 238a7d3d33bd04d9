/*
 * Takes a device id through lookup, connection and service discovery, and returns the peripheral
 * with the time each phase took. Phases already satisfied are skipped and keep their zero time. If
 * the characteristics are still missing after discovery, one reconnect and a further discovery
 * follow.
 */
#include "ble/gatt_connect.h"

#include <limits>

#include "ble/gatt_lookup.h"
#include "ble/metrics.h"
#include "ble/texts.h"

namespace collector::ble {

awaitable<Result<ConnectOutcome>> ble_connect_with_retry(const BleLink& link, central::Adapter& adapter,
                                                        std::string_view device_id) {
  auto resolved = co_await resolve_peripheral_with_retry(link, adapter, device_id);
  if (!resolved) co_return fail(std::move(resolved).error());
  ConnectOutcome out;
  out.peripheral = std::move(resolved->peripheral);
  out.resolve_ms = resolved->resolve_ms;
  // The lookup succeeds only with a non-null pointer, and `out` keeps the peripheral alive during
  // the awaits below.
  central::Peripheral& peripheral = *out.peripheral;

  auto connected = co_await peripheral.is_connected();
  if (!connected) co_return fail(connected.error().kind, texts::fill_text(texts::kConnectionStateFailed, {connected.error().text}));
  if (!*connected) {
    const auto start = link.clock.mono_now();
    auto status = co_await peripheral.connect();
    if (!status) co_return fail(status.error().kind, texts::fill_text(texts::kConnectFailed, {status.error().text}));
    out.connect_ms = elapsed_ms(start, link.clock.mono_now());
  }

  out.discover_skipped = has_gatt_characteristics(peripheral);
  if (!out.discover_skipped) {
    auto discovered = co_await ble_discover_services_retry(link, peripheral);
    if (!discovered) co_return fail(std::move(discovered).error());
    out.discover_ms = *discovered;
  }
  // Also the way out when discovery was skipped.
  if (has_gatt_characteristics(peripheral)) co_return out;

  // Discovery left the characteristics missing: build the connection up once more.
  out.discover_skipped = false;
  auto dropped = co_await peripheral.disconnect();
  (void)dropped;  // the reconnect goes ahead either way
  co_await link.pause(kReconnectPause);
  if (auto status = co_await peripheral.connect(); !status)
    co_return fail(status.error().kind, texts::fill_text(texts::kReconnectFailed, {status.error().text}));
  // The characteristics are not tested again after this; `ble_find_characteristics` reports a
  // missing one.
  auto rediscovered = co_await ble_discover_services_retry(link, peripheral);
  if (!rediscovered) co_return fail(std::move(rediscovered).error());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Tested before adding because an unsigned sum would wrap: 120 and 80 give 200, a sum past the
  // maximum gives the maximum.
  out.discover_ms = out.discover_ms > kMax - *rediscovered ? kMax : out.discover_ms + *rediscovered;
  co_return out;
}

}  // namespace collector::ble
