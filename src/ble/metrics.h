#pragma once
// The connection metrics: how long the GATT work of the device initialisations takes, kept in
// memory for the debug panel. Nobody ever waits for the store: every access only tries its lock
// and, when the store is busy, gives up at once (a sample is lost, a query answers zeros). So
// neither the page's query nor a BLE task can be held up by it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"
#include "common/json.h"

namespace collector::ble {

// One exchange's phases in whole milliseconds.
struct GattTiming {
  std::uint64_t resolve_ms = 0;
  std::uint64_t connect_ms = 0;   // 0: the device was connected already
  std::uint64_t discover_ms = 0;  // 0: discovery was skipped
  std::uint64_t setup_ms = 0;     // characteristics found → end of the reply wait
  std::uint64_t gatt_total_ms = 0;
  bool discover_skipped = false;

  friend bool operator==(const GattTiming&, const GattTiming&) = default;
};

// `metrics`: the last 64 GATT samples, the last 64 initialisation durations and the start of each
// initialisation now running, by device id.
class MetricsStore {
 public:
  static constexpr std::size_t kWindow = 64;

 private:
  friend void record_gatt_timing(MetricsStore&, const GattTiming&);
  friend void begin_init_timing(MetricsStore&, const Clock&, std::string_view);
  friend std::optional<std::uint64_t> finish_init_timing(MetricsStore&, const Clock&, std::string_view);
  friend struct BleConnectionMetrics compute_connection_metrics(MetricsStore&);

  std::mutex mutex_;  // only ever tried
  std::deque<GattTiming> samples_;
  std::deque<std::uint64_t> init_times_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> init_starts_;
};

// `ble_get_connection_metrics`'s answer. JSON keys, in this order: gattSampleCount,
// initSampleCount, avgResolveMs, avgConnectMs, avgDiscoverMs, avgSetupMs, avgGattTotalMs,
// p95GattTotalMs, avgInitTotalMs (null without durations), discoverSkipRatePct.
struct BleConnectionMetrics {
  std::uint64_t gatt_sample_count = 0;
  std::uint64_t init_sample_count = 0;
  std::uint64_t avg_resolve_ms = 0;
  std::uint64_t avg_connect_ms = 0;
  std::uint64_t avg_discover_ms = 0;
  std::uint64_t avg_setup_ms = 0;
  std::uint64_t avg_gatt_total_ms = 0;
  std::uint64_t p95_gatt_total_ms = 0;
  std::optional<std::uint64_t> avg_init_total_ms;
  std::uint8_t discover_skip_rate_pct = 0;

  friend bool operator==(const BleConnectionMetrics&, const BleConnectionMetrics&) = default;
};

void to_json(Json& out, const BleConnectionMetrics& metrics);

// Whole milliseconds from `start` to `now`, truncated; 0 when `now` is earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// Keeps `sample`, dropping the oldest beyond 64; a busy store drops the sample.
void record_gatt_timing(MetricsStore& store, const GattTiming& sample);

// Notes now as the start of `device_id`'s initialisation (replacing an earlier start); a busy
// store notes nothing.
void begin_init_timing(MetricsStore& store, const Clock& clock, std::string_view device_id);

// Ends `device_id`'s initialisation: its duration in whole milliseconds, kept among the last 64
// unless the store is busy by then. None when the store was busy at first or no start was noted.
std::optional<std::uint64_t> finish_init_timing(MetricsStore& store, const Clock& clock, std::string_view device_id);

// The figures of the kept samples; the all-zero record (average initialisation null) when the
// store is busy. Never waits, changes nothing.
BleConnectionMetrics compute_connection_metrics(MetricsStore& store);

// The 0-based index of the 95th percentile in an ascending list of `n` (> 0) values.
std::size_t p95_index(std::size_t n);

}  // namespace collector::ble
