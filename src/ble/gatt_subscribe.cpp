/*
 * Opens a notification stream on the caller's peripheral and, when that shows the connection to be
 * dead, opens it on a freshly connected one instead. Only an error of kind kNotConnected leads
 * from the first attempt to the rebuild. The rebuild runs straight through without a loop, so a
 * second kNotConnected goes back to the caller.
 */
#include "ble/gatt_subscribe.h"

#include "ble/gatt_connect.h"
#include "ble/held_device.h"
#include "ble/texts.h"

namespace collector::ble {

awaitable<Result<central::NotificationStream>> subscribe_notify_stream(central::Peripheral& peripheral,
                                                                      const central::Characteristic& notify) {
  auto unsubscribed = co_await peripheral.unsubscribe(notify);
  (void)unsubscribed;  // not subscribed, or the link is gone: the subscribe below says which
  if (auto subscribed = co_await peripheral.subscribe(notify); !subscribed)
    co_return fail(subscribed.error().kind, texts::fill_text(texts::kSubscribeFailed, {subscribed.error().text}));
  // Taken only after the subscribe succeeded, so a refused subscription is reported under its own
  // prefix and not as a stream failure.
  auto stream = co_await peripheral.notifications();
  if (!stream) co_return fail(stream.error().kind, texts::fill_text(texts::kNotifyStreamFailed, {stream.error().text}));
  co_return std::move(*stream);
}

awaitable<Result<NotifySubscription>> ble_subscribe_notify(const BleLink& link, central::Adapter& adapter,
                                                           std::string_view device_id,
                                                           std::shared_ptr<central::Peripheral> peripheral,
                                                           const GattCharacteristics& characteristics) {
  auto stream = co_await subscribe_notify_stream(*peripheral, characteristics.notify);
  // The caller's pointer moves into the result, which keeps the peripheral alive beside its
  // stream.
  if (stream) co_return NotifySubscription{std::move(*stream), std::move(peripheral), characteristics, false};
  if (stream.error().kind != ErrorKind::kNotConnected) co_return fail(std::move(stream).error());

  // The GATT connection is dead: rebuild it once.
  co_await disconnect_previous_gatt(adapter, device_id);
  co_await link.pause(kReconnectPause);
  // Starts from the device id, not from the old peripheral, and the lookup and second subscribe
  // below use only what this connection returns.
  auto connection = co_await ble_connect_with_retry(link, adapter, device_id);
  if (!connection) co_return fail(std::move(connection).error());
  auto found = ble_find_characteristics(*connection->peripheral);
  if (!found) co_return fail(std::move(found).error());
  auto again = co_await subscribe_notify_stream(*connection->peripheral, found->notify);
  if (!again) co_return fail(std::move(again).error());
  co_return NotifySubscription{std::move(*again), std::move(connection->peripheral), std::move(*found), true};
}

}  // namespace collector::ble
