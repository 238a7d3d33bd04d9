#pragma once
// Which devices wait for initialisation and in which turn the worker takes them, and the
// readiness test with which the device commands refuse a device the collector has not seen or
// has not finished initialising. Read-only on the registry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/registry.h"
#include "common/result.h"

namespace collector::ble {

// The ids of the entries that are queued and not yet ready, in no particular order.
std::vector<std::string> collect_init_candidates(const DeviceRegistry& registry);

// The candidate at index (pick counter mod their number) in ascending byte order of the ids, so
// that a stable set is taken in turn; none without candidates.
std::optional<std::string> pick_next_init_device(const DeviceRegistry& registry, std::uint64_t pick_counter);

// Ready, or the refusal text: no entry → "设备尚未就绪，…"; an entry not yet initialised →
// "设备正在同步…". `device_id` is already trimmed.
Status check_device_ready(const DeviceRegistry& registry, std::string_view device_id);

}  // namespace collector::ble
