/*
 * Runs a request against a counter in two stages: opening a channel (connect, find
 * characteristics, subscribe), then writing the request and awaiting its reply. The first failure
 * ends the sequence and is passed up as the result. The channel carries two start times through
 * both stages, from which the timing sample is worked out.
 */
#include "ble/device_exchange.h"

#include "ble/gatt_lookup.h"

namespace collector::ble {

awaitable<Result<DeviceChannel>> open_device_channel(const BleLink& link, central::Adapter& adapter,
                                                     std::string_view device_id) {
  const auto started = link.clock.mono_now();
  auto connection = co_await ble_connect_with_retry(link, adapter, device_id);
  if (!connection) co_return fail(std::move(connection).error());
  auto characteristics = ble_find_characteristics(*connection->peripheral);
  if (!characteristics) co_return fail(std::move(characteristics).error());
  const auto setup_started = link.clock.mono_now();
  auto subscription =
      co_await ble_subscribe_notify(link, adapter, device_id, connection->peripheral, *characteristics);
  if (!subscription) co_return fail(std::move(subscription).error());
  co_return DeviceChannel{std::move(*connection), std::move(*subscription), started, setup_started};
}

awaitable<RequestTurn> device_request_turn(const BleLink& link, DeviceChannel& channel, const DeviceRequest& request,
                                           const std::function<void()>& on_written) {
  auto& subscription = channel.subscription;
  // Goes through the subscription's peripheral, not the connection's: subscribing may have rebuilt
  // a lost connection and left the other one stale.
  auto written =
      co_await ble_write_command(*subscription.peripheral, subscription.characteristics.write, request.payload);
  if (!written) co_return RequestTurn{fail(std::move(written).error()), false};
  // Calling an empty std::function would throw. The callback runs inline, so the wait starts only
  // once it has returned.
  if (on_written) on_written();
  // g++ 12 mishandles a co_await inside a braced initializer: the reply is awaited into a local.
  auto reply = co_await ble_wait_reply(link, subscription.stream, request);
  co_return RequestTurn{std::move(reply), true};
}

// Setup and total end at the same instant. After an exchange, setup covers subscribing, the write
// and the reply wait.
GattTiming channel_timing(const BleLink& link, const DeviceChannel& channel) {
  const auto now = link.clock.mono_now();
  return GattTiming{channel.connection.resolve_ms,
                    channel.connection.connect_ms,
                    channel.connection.discover_ms,
                    elapsed_ms(channel.setup_started, now),
                    elapsed_ms(channel.started, now),
                    channel.connection.discover_skipped};
}

// The id and the request are held by reference across suspensions, so the caller must keep both
// alive until the exchange ends.
awaitable<Result<std::string>> ble_device_exchange(const BleLink& link, central::Adapter& adapter,
                                                   std::string_view device_id, const DeviceRequest& request,
                                                   std::function<void()> on_written, MetricsStore* metrics) {
  auto channel = co_await open_device_channel(link, adapter, device_id);
  if (!channel) co_return fail(std::move(channel).error());
  auto turn = co_await device_request_turn(link, *channel, request, on_written);
  // The flag is also true after a time-out, so an 8-second wait without a reply counts in full.
  if (turn.waited && metrics) record_gatt_timing(*metrics, channel_timing(link, *channel));
  co_return std::move(turn.reply);
}

}  // namespace collector::ble
