#pragma once
// One request-and-reply exchange with a counter: connect, find the protocol's characteristics,
// subscribe, write the request, wait for the reply within the request's time-out. The device
// commands run one exchange each; the initialisation worker may run two requests over one
// channel (open_device_channel, then device_request_turn twice).
//
// The caller holds GattGate for the whole exchange. Nothing here disconnects the device: on
// success and on every failure its connection stays open (held_device.h releases it later).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ble/central/central.h"
#include "ble/device_request.h"
#include "ble/gatt_connect.h"
#include "ble/gatt_subscribe.h"
#include "ble/metrics.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

// A connected device with its notifications subscribed, ready for requests.
struct DeviceChannel {
  ConnectOutcome connection;         // the connect step's times (the peripheral may be stale after a rebuild)
  NotifySubscription subscription;   // the stream, and the peripheral and characteristics to write through
  std::chrono::steady_clock::time_point started;        // before connecting
  std::chrono::steady_clock::time_point setup_started;  // once the characteristics were found
};

// Connects (`ble_connect_with_retry`), finds the characteristics and subscribes (with its one
// rebuild of a lost connection). The first failing step's text.
awaitable<Result<DeviceChannel>> open_device_channel(const BleLink& link, central::Adapter& adapter,
                                                     std::string_view device_id);

// What one request over a channel came to.
struct RequestTurn {
  Result<std::string> reply;  // the reply (see ReplyRule), or the write's or the wait's error text
  bool waited = false;        // false when the write failed: nothing was awaited
};

// Writes `request` and waits for its reply. `on_written` runs between the write and the wait
// (only after a successful write).
awaitable<RequestTurn> device_request_turn(const BleLink& link, DeviceChannel& channel, const DeviceRequest& request,
                                           const std::function<void()>& on_written = {});

// The channel's phases up to now on the link's clock: resolve, connect and discover as connecting
// measured them, setup from `setup_started`, total from `started`.
GattTiming channel_timing(const BleLink& link, const DeviceChannel& channel);

// The whole exchange of one request on `device_id`: the reply, or the first error text (connect,
// characteristics, subscription, write "写入命令失败：…", "收到空应答流", or the time-out message
// beginning "等待设备应答超时"). `on_written` as in `device_request_turn`. With `metrics`, one
// timing sample is recorded after the reply wait, whatever its outcome (never after an earlier
// failure).
awaitable<Result<std::string>> ble_device_exchange(const BleLink& link, central::Adapter& adapter,
                                                   std::string_view device_id, const DeviceRequest& request,
                                                   std::function<void()> on_written = {},
                                                   MetricsStore* metrics = nullptr);

}  // namespace collector::ble
