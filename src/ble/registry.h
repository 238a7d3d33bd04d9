#pragma once
// The device registry: what the BLE link knows about each device seen in the current scan, keyed
// by device id text ("AA:BB:CC:DD:EE:FF"). Shared by the scan loop, the device-initialisation
// worker, the prewarm tasks and the device commands.
//
// The map is split into shards, each behind its own reader-writer lock. Every operation holds
// one shard's lock only for the few field reads and writes of its callback: a callback must not
// wait (no co_await, no database, no radio) and must not touch the registry again.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ble/adv_record.h"

namespace collector::ble {

struct DeviceRegistryEntry {
  // The worker pass before which a device whose initialisation failed is not tried again.
  std::optional<std::uint64_t> init_retry_pass;
  // The advertised local name, as last reported; an absent report keeps the earlier one.
  std::optional<std::string> local_name;
  // The stored name: from the profiles at scan start, read from the device or written to it.
  std::optional<std::string> name;
  // The database was asked for a stored name in this scan and had none. Every path that stores a
  // name also sets `name`, so the scan loop need not ask again (a long storage command holds the
  // database, and device events must not wait for it at every advertisement).
  bool no_stored_name = false;
  // The last decoded advertisement; none until the scan loop has decoded one in this scan.
  std::optional<PelmoraAdvRecord> adv;
  // The day count carried by the device's last `pelmora-device` event.
  std::optional<std::uint16_t> last_today_count;
  bool queued = false;        // waits for initialisation (or has been initialised)
  bool clock_synced = false;  // the device acknowledged the initialisation's clock request
  bool init_ready = false;    // initialised: the device commands accept it
};

class DeviceRegistry {
 public:
  // Calls `read(const DeviceRegistryEntry&)` under the shard's shared lock; false when the id has
  // no entry (then `read` is not called).
  template <class F>
  bool read(std::string_view id, F&& read) const {
    const Shard& shard = shard_of(id);
    std::shared_lock lock(shard.mutex);
    const auto it = shard.entries.find(std::string(id));
    if (it == shard.entries.end()) return false;
    std::forward<F>(read)(it->second);
    return true;
  }

  // Calls `update(DeviceRegistryEntry&)` under the shard's exclusive lock; false when the id has
  // no entry (then nothing is created and `update` is not called).
  template <class F>
  bool update(std::string_view id, F&& update) {
    Shard& shard = shard_of(id);
    std::unique_lock lock(shard.mutex);
    const auto it = shard.entries.find(std::string(id));
    if (it == shard.entries.end()) return false;
    std::forward<F>(update)(it->second);
    return true;
  }

  // Like `update`, creating a default entry first when the id has none.
  template <class F>
  void upsert(std::string_view id, F&& update) {
    Shard& shard = shard_of(id);
    std::unique_lock lock(shard.mutex);
    std::forward<F>(update)(shard.entries[std::string(id)]);
  }

  // Calls `visit(const std::string& id, const DeviceRegistryEntry&)` for every entry, one shard
  // at a time under its shared lock. Entries added or removed meanwhile may be seen or not.
  template <class F>
  void for_each(F&& visit) const {
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      for (const auto& [id, entry] : shard.entries) visit(id, entry);
    }
  }

  // Removes every entry, locking each shard in turn.
  void clear() {
    for (Shard& shard : shards_) {
      std::unique_lock lock(shard.mutex);
      shard.entries.clear();
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      n += shard.entries.size();
    }
    return n;
  }

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, DeviceRegistryEntry> entries;
  };

  Shard& shard_of(std::string_view id) { return shards_[std::hash<std::string_view>{}(id) % kShards]; }
  const Shard& shard_of(std::string_view id) const { return shards_[std::hash<std::string_view>{}(id) % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace collector::ble
