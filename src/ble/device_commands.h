#pragma once
// The three device commands of the page: set a counter's clock, flash its LED, rename it. Each
// runs one exchange (device_exchange.h) on a device the initialisation has made ready, while it
// holds GattGate; the connection stays open afterwards.
//
// Turn-taking: the gate is taken first, and only then is a device held open for another task
// released (clock and LED), so a command never drops a device in the middle of someone else's
// exchange. The clock and LED commands record their device as the held one while they still hold
// the gate, so no other task can slip in between the exchange and the record.

#include <memory>
#include <string>

#include "ble/host.h"
#include "ble/registry.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

// "校准时间成功（保持连接）", or the refusal or exchange text.
awaitable<Result<std::string>> ble_sync_device_time(std::string device_id, std::shared_ptr<AdapterState> adapter_state,
                                                    std::shared_ptr<GattGate> gatt_gate,
                                                    std::shared_ptr<DeviceRegistry> registry,
                                                    std::shared_ptr<BleLink> link);

// "闪灯完成：{reply}", or the empty text when the device did not answer in time; sends
// `flash-led-started` once the request is written.
awaitable<Result<std::string>> ble_flash_device_led(std::shared_ptr<const LinkHost> host, std::string device_id,
                                                    std::shared_ptr<AdapterState> adapter_state,
                                                    std::shared_ptr<GattGate> gatt_gate,
                                                    std::shared_ptr<DeviceRegistry> registry,
                                                    std::shared_ptr<BleLink> link);

// After the device confirmed: the registry entry's name, the stored profile (a failure is only
// dropped), `device-name-updated` and, when the adapter lists the device, `pelmora-device`.
// Leaves the held device alone.
awaitable<Status> ble_set_device_name(std::shared_ptr<const LinkHost> host, std::string device_id, std::string name,
                                      std::shared_ptr<AdapterState> adapter_state, std::shared_ptr<GattGate> gatt_gate,
                                      std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<BleLink> link);

}  // namespace collector::ble
