#pragma once
// From a device id to something the radio can talk to: the peripheral among the adapter's known
// ones (looked up again for a while when the adapter has not listed it yet), service discovery
// with one retry when the protocol's characteristics are still missing, and the write and notify
// characteristics of the counters' text protocol. Every GATT exchange starts here.
//
// None of these holds a lock. Pauses go through the link's `pause`, durations through its clock.

#include <cstdint>
#include <memory>
#include <string_view>

#include "ble/central/central.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

inline constexpr int kResolveAttempts = 15;
inline constexpr std::chrono::milliseconds kResolvePause{150};
inline constexpr std::chrono::milliseconds kDiscoverRetryPause{300};

// The protocol's service ffe0, write characteristic ffe1 and notify characteristic ffe4.
const central::Uuid& protocol_service_uuid();
const central::Uuid& write_char_uuid();
const central::Uuid& notify_char_uuid();

// The write characteristic first, the notify characteristic second.
struct GattCharacteristics {
  central::Characteristic write;
  central::Characteristic notify;
};

struct ResolvedPeripheral {
  std::shared_ptr<central::Peripheral> peripheral;
  std::uint64_t resolve_ms = 0;  // lookups and pauses included
};

// The first known peripheral whose id text equals `device_id` byte for byte; none when there is
// none or the adapter cannot list its peripherals.
awaitable<std::shared_ptr<central::Peripheral>> find_peripheral_by_id(central::Adapter& adapter,
                                                                     std::string_view device_id);

// Up to 15 lookups, 150 ms apart; "在适配器缓存中找不到该设备。…" when none finds the device.
awaitable<Result<ResolvedPeripheral>> resolve_peripheral_with_retry(const BleLink& link, central::Adapter& adapter,
                                                                   std::string_view device_id);

// Whether the last discovery left both protocol characteristics known, under any service.
bool has_gatt_characteristics(const central::Peripheral& peripheral);

// Discovers; when the characteristics are still missing, pauses 300 ms and discovers once more.
// The time is the first attempt's duration, plus the second's own duration after a retry.
// "GATT discover_services 失败：{}" / "GATT discover_services 重试失败：{}" on failure.
awaitable<Result<std::uint64_t>> ble_discover_services_retry(const BleLink& link, central::Peripheral& peripheral);

// The two characteristics, each preferably under the protocol's service, else the first of its
// UUID under any service; "未找到写特征 {}" / "未找到通知特征 {}" (the write one is looked for first).
Result<GattCharacteristics> ble_find_characteristics(const central::Peripheral& peripheral);

}  // namespace collector::ble
