/*
 * Answers two questions from short registry reads: ids are copied out under the shard locks and
 * sorted only afterwards, and the readiness check copies a single flag out of one entry.
 */
#include "ble/readiness.h"

#include <algorithm>

#include "ble/texts.h"

namespace collector::ble {

std::vector<std::string> collect_init_candidates(const DeviceRegistry& registry) {
  std::vector<std::string> ids;
  registry.for_each([&](const std::string& id, const DeviceRegistryEntry& entry) {
    if (entry.queued && !entry.init_ready) ids.push_back(id);
  });
  return ids;
}

std::optional<std::string> pick_next_init_device(const DeviceRegistry& registry, std::uint64_t pick_counter) {
  auto ids = collect_init_candidates(registry);
  // Must come before the modulo below, which would divide by zero on an empty list.
  if (ids.empty()) return std::nullopt;
  // std::string compares as unsigned bytes (char_traits<char>::lt), shorter prefix first.
  std::sort(ids.begin(), ids.end());
  return std::move(ids[pick_counter % ids.size()]);
}

Status check_device_ready(const DeviceRegistry& registry, std::string_view device_id) {
  bool ready = false;
  if (!registry.read(device_id, [&](const DeviceRegistryEntry& entry) { ready = entry.init_ready; }))
    return fail(std::string(texts::kDeviceNotReady));
  // Only `init_ready` counts here: an entry that was never queued gets this same text.
  if (!ready) return fail(std::string(texts::kDeviceSyncing));
  return {};
}

}  // namespace collector::ble
