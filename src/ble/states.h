#pragma once
// The shared states of the BLE device link as the command table and the setup hook know them.
// Each is its own type, found by type in the managed-state registry.
//
// Lock order: GattGate, then AdapterState, then one registry shard. The database mutex is never
// held together with a registry shard (the scan start reads the stored names first and writes
// the registry afterwards; the scan loop asks the database between two registry accesses), and
// MetricsStore is only ever tried. None of the std locks here is held across a co_await.

#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ble/central/adv_key.h"
#include "ble/central/central.h"
#include "ble/metrics.h"
#include "ble/profile_writer.h"
#include "ble/registry.h"
#include "common/async.h"
#include "common/clock.h"

namespace collector::ble {

// `running`: the scan-running flag, false at start; created before the application is built.
//
// Each successful start opens a new scan generation, and the flag and the generation change
// together in one atomic word. A scan's loop and worker run only while their own generation is
// the running one, and a scan task that ends clears the flag only for its own generation: a stop
// followed at once by a start can neither leave the old loop running beside the new one nor let
// the old task's end stop the new scan.
class ScanRunning {
 public:
  // The flag as the page knows it.
  bool is_set() const { return (word_.load() & kRunningBit) != 0; }

  // `ble_start_scan`: sets the flag when it is clear and answers the new scan's generation; none
  // when a scan runs.
  std::optional<std::uint64_t> try_start() {
    std::uint64_t word = word_.load();
    for (;;) {
      if (word & kRunningBit) return std::nullopt;
      const std::uint64_t generation = (word >> 1) + 1;
      if (word_.compare_exchange_weak(word, (generation << 1) | kRunningBit)) return generation;
    }
  }

  // `ble_stop_scan`: clears the flag; whether it was set.
  bool clear() { return (word_.fetch_and(~kRunningBit) & kRunningBit) != 0; }

  // Whether scan `generation` is the one running now.
  bool is_current(std::uint64_t generation) const { return word_.load() == ((generation << 1) | kRunningBit); }

  // The end of scan `generation`'s task: clears the flag when that scan is still the running one.
  void finish(std::uint64_t generation) {
    std::uint64_t expected = (generation << 1) | kRunningBit;
    word_.compare_exchange_strong(expected, generation << 1);
  }

  // Held by a scan task for its whole life, so that a new scan's task starts only after the
  // previous one has stopped scanning (its stop would otherwise end the new scan's discovery).
  AsyncMutex task_slot;

 private:
  static constexpr std::uint64_t kRunningBit = 1;
  std::atomic<std::uint64_t> word_{0};  // generation << 1 | running
};

// `adapterState` / `bleAdapter`: the adapter the last scan task chose and the device whose GATT
// connection was last left open. Both fields are guarded by `mutex`, held only for a copy or a
// replacement.
struct AdapterState {
  AsyncMutex mutex;
  std::shared_ptr<central::Adapter> adapter;   // none until a scan task stores one; never emptied
  std::optional<std::string> held_device_id;
};

// `gattGate`: holding it is the right to talk GATT to a device. It also remembers when each
// device's last turn ended, so that a link nobody has used for a while can be let go
// (idle_links.h).
struct GattGate {
  using TimePoint = std::chrono::steady_clock::time_point;
  AsyncMutex mutex;

  void note_turn_end(std::string_view device_id, TimePoint at) {
    std::lock_guard lock(use_mutex_);
    last_turn_end_.insert_or_assign(std::string(device_id), at);
  }
  // The devices whose last turn ended before `cutoff`, in id order.
  std::vector<std::string> idle_before(TimePoint cutoff) const {
    std::lock_guard lock(use_mutex_);
    std::vector<std::string> out;
    for (const auto& [id, at] : last_turn_end_)
      if (at < cutoff) out.push_back(id);
    return out;
  }
  void forget(std::string_view device_id) {
    std::lock_guard lock(use_mutex_);
    last_turn_end_.erase(std::string(device_id));
  }
  // Every link went with the adapter: none is left to let go.
  void forget_all() {
    std::lock_guard lock(use_mutex_);
    last_turn_end_.clear();
  }

 private:
  mutable std::mutex use_mutex_;
  std::map<std::string, TimePoint> last_turn_end_;
};

// `prewarm`: the running connection prewarm tasks by device id, each with the signal it fires
// when it ends. The signal stays fired, so a waiter that looked the entry up just before the task
// ended still returns at once. An entry is only ever inserted where none is, and removed only by
// the task that inserted it.
class PrewarmState {
 public:
  // A new signal for `device_id`, inserted when no prewarm of the device runs; none otherwise.
  std::shared_ptr<LatchedSignal> try_begin(std::string_view device_id) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = running_.try_emplace(std::string(device_id));
    if (!inserted) return nullptr;
    it->second = std::make_shared<LatchedSignal>();
    return it->second;
  }

  // Removes the entry of `device_id` when it is still `signal`'s.
  void end(std::string_view device_id, const std::shared_ptr<LatchedSignal>& signal) {
    std::lock_guard lock(mutex_);
    const auto it = running_.find(std::string(device_id));
    if (it != running_.end() && it->second == signal) running_.erase(it);
  }

  // The signal of the prewarm of `device_id` now running; none when none runs.
  std::shared_ptr<LatchedSignal> find(std::string_view device_id) const {
    std::lock_guard lock(mutex_);
    const auto it = running_.find(std::string(device_id));
    return it == running_.end() ? nullptr : it->second;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return running_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<LatchedSignal>> running_;
};


// The Bluetooth side of the process, set up once at start-up: the central of the chosen backend,
// the counters' advertisement key, the clock of every BLE time text, and the strand that every
// BLE background coroutine (scan task, scan loop, worker, prewarms) runs on.
struct BleLink {
  BleLink(std::shared_ptr<central::Central> c, AdvertisementKey k, const Clock& clk, asio::any_io_executor executor)
      : central(std::move(c)), key(k), clock(clk), strand(asio::make_strand(std::move(executor))),
        profiles(std::make_shared<ProfileWriter>()) {}

  std::shared_ptr<central::Central> central;
  AdvertisementKey key;
  const Clock& clock;
  asio::strand<asio::any_io_executor> strand;
  // Every profile write of the link (initialisation, rename) goes through here, off the strand.
  std::shared_ptr<ProfileWriter> profiles;
  // How long a device's link may stay open with no turn at GattGate before the link lets it go,
  // unless it is the held device (idle_links.h).
  std::chrono::milliseconds idle_link_release{3000};
  // The longest wait of one scan-loop pass for an adapter event: how soon a stop is noticed.
  std::chrono::milliseconds scan_pass_wait{550};
  // How long a scan that lost its adapter waits, at first, for a change the platform reports
  // before it lists the adapters again anyway; doubled after each quiet wait, up to the longest.
  std::chrono::milliseconds adapter_retry_first{1000};
  std::chrono::milliseconds adapter_retry_longest{30000};
  // The longest a single call into the backend (connect, discovery, a write, a property read, …)
  // may take before the link gives up on it with a text of its own (central/bounded.h).
  std::chrono::milliseconds call_limit{30000};
  // How the GATT steps pause between attempts (lookups, discovery, reconnects): a real timer.
  // Tests put in one that advances their manual clock, so measured times come out exact.
  std::function<awaitable<void>(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    return sleep_for(d);
  };
  // The initialisation worker's pause at the start of every pass: a real timer. Tests step the
  // worker one pass at a time through it.
  std::function<awaitable<void>(std::chrono::milliseconds)> pass_pause = [](std::chrono::milliseconds d) {
    return sleep_for(d);
  };
  // How a reply wait waits for its deadline (an instant of `clock`). Empty: a real timer. Tests
  // put in one that ends when their manual clock has been advanced past the deadline.
  std::function<awaitable<void>(std::chrono::steady_clock::time_point)> wait_until;

  // Ends the link's threads of their own (the backend's, the profile writer's), which wake its
  // tasks from outside the run time; the owner calls it before the run time is destroyed. The
  // link answers nothing afterwards.
  void close() {
    if (central) central->close();
    profiles->close();
  }
};

// The link with its shared states, handed on as one set: new references to the managed states,
// never copies of their contents.
struct LinkStates {
  std::shared_ptr<BleLink> link;
  std::shared_ptr<DeviceRegistry> registry;
  std::shared_ptr<AdapterState> adapter_state;
  std::shared_ptr<GattGate> gatt_gate;
  std::shared_ptr<PrewarmState> prewarm;
  std::shared_ptr<MetricsStore> metrics;
};

}  // namespace collector::ble
