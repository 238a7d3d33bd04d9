#pragma once
// The two read-only queries the page makes of the link's GATT side: whether a device is connected
// now, and the connection metrics. Neither takes GattGate, so neither waits for an exchange.

#include <memory>
#include <string>

#include "ble/metrics.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

// `ble_is_device_connected`: the trimmed id ("设备 ID 不能为空" when nothing is left) looked up in
// the stored adapter's known peripherals (none stored: the adapter-not-initialised text) byte
// for byte; false when it is not listed. "枚举 BLE 外围设备列表失败：{}" / "检查连接状态失败：{}"
// carry the backend's text.
awaitable<Result<bool>> ble_is_device_connected(std::string device_id, std::shared_ptr<AdapterState> adapter_state);

// `ble_get_connection_metrics`: never fails, never waits.
BleConnectionMetrics ble_get_connection_metrics(MetricsStore& metrics);

}  // namespace collector::ble
