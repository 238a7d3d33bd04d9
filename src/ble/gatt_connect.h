#pragma once
// Connecting to a device: the one step every GATT exchange starts with. It finds the peripheral,
// connects it when it is not connected, discovers its services when the protocol's
// characteristics are not known yet and, when discovery leaves them missing, drops the connection
// and builds it up once more. It times each phase for the connection metrics.
//
// The caller holds GattGate. The connection is left open on every path (success and failure):
// only a later exchange on another device, or the subscription step's rebuild, disconnects it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "ble/central/central.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

inline constexpr std::chrono::milliseconds kReconnectPause{250};

struct ConnectOutcome {
  std::shared_ptr<central::Peripheral> peripheral;
  std::uint64_t resolve_ms = 0;
  std::uint64_t connect_ms = 0;   // 0 when it was connected already; the reconnect is not counted
  std::uint64_t discover_ms = 0;  // both discoveries after a reconnect, saturating; 0 when skipped
  bool discover_skipped = false;  // the characteristics were known right after connecting
};

// Texts: the lookup's not-found text; "检查连接状态失败：{}"; "连接设备失败（请靠近设备并保持广播）：{}";
// the discovery's texts; "重连设备失败：{}". {} is the backend's text.
awaitable<Result<ConnectOutcome>> ble_connect_with_retry(const BleLink& link, central::Adapter& adapter,
                                                        std::string_view device_id);

}  // namespace collector::ble
