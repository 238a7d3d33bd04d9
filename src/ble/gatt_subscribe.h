#pragma once
// The subscription step of every exchange: open the notify characteristic's stream before the
// request is written, and when that fails because the GATT connection is gone, rebuild the
// connection once and subscribe again. Whether a failure means a lost connection is its kind
// (kNotConnected), decided where the backend's failure became an error (central/lost_connection.h).

#include <memory>
#include <string_view>

#include "ble/central/central.h"
#include "ble/gatt_lookup.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

// Unsubscribes (any error ignored), subscribes ("订阅通知失败：{}") and takes the peripheral's
// notification stream ("获取通知流失败：{}"). The prefixed errors keep the backend's kind.
awaitable<Result<central::NotificationStream>> subscribe_notify_stream(central::Peripheral& peripheral,
                                                                      const central::Characteristic& notify);

// What the exchange goes on with: the stream, and the peripheral and characteristics to write
// through. After a rebuild these are the new connection's; the ones handed in are stale.
struct NotifySubscription {
  central::NotificationStream stream;
  std::shared_ptr<central::Peripheral> peripheral;
  GattCharacteristics characteristics;
  bool rebuilt = false;
};

// `subscribe_notify_stream`; on a lost-connection failure one rebuild: disconnect the device,
// pause 250 ms, `ble_connect_with_retry`, `ble_find_characteristics`, subscribe again (its outcome,
// stream or text, is the answer). Other failures are answered at once, unchanged.
awaitable<Result<NotifySubscription>> ble_subscribe_notify(const BleLink& link, central::Adapter& adapter,
                                                           std::string_view device_id,
                                                           std::shared_ptr<central::Peripheral> peripheral,
                                                           const GattCharacteristics& characteristics);

}  // namespace collector::ble
