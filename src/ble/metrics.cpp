/*
 * Gathers GATT samples and initialisation durations in a shared MetricsStore and reduces them to
 * averages, a 95th percentile and a skip rate. Recording a sample feeds one window; a begin call
 * followed by a finish call for the same device id feeds the other. A query reads both windows
 * under one lock, so its figures belong to the same moment, and to_json turns them into the JSON
 * record.
 */
#include "ble/metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace collector::ble {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  // Must come before the cast: a negative count such as -1 would become a value near 2^64.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void record_gatt_timing(MetricsStore& store, const GattTiming& sample) {
  std::unique_lock lock(store.mutex_, std::try_to_lock);
  if (!lock) return;
  if (store.samples_.size() >= MetricsStore::kWindow) store.samples_.pop_front();
  store.samples_.push_back(sample);
}

void begin_init_timing(MetricsStore& store, const Clock& clock, std::string_view device_id) {
  std::unique_lock lock(store.mutex_, std::try_to_lock);
  if (!lock) return;
  // Overwriting times a repeated attempt from its own beginning; emplace would keep the older
  // start.
  store.init_starts_.insert_or_assign(std::string(device_id), clock.mono_now());
}

// Locks twice and reads the clock in between. The start is erased under the first lock, so a
// second finish for the same id gets none. If the second try fails, the duration is still returned
// but is missing from the averages.
std::optional<std::uint64_t> finish_init_timing(MetricsStore& store, const Clock& clock, std::string_view device_id) {
  std::chrono::steady_clock::time_point start;
  {
    std::unique_lock lock(store.mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    const auto it = store.init_starts_.find(std::string(device_id));
    if (it == store.init_starts_.end()) return std::nullopt;
    start = it->second;
    store.init_starts_.erase(it);
  }
  const std::uint64_t ms = elapsed_ms(start, clock.mono_now());
  std::unique_lock lock(store.mutex_, std::try_to_lock);
  if (lock) {
    if (store.init_times_.size() >= MetricsStore::kWindow) store.init_times_.pop_front();
    store.init_times_.push_back(ms);
  }
  return ms;
}

// Nearest rank, turned into an index: n = 20 gives ceil(19.0) = 19, so index 18; n = 64 gives
// ceil(60.8) = 61, so index 60. With n = 0 the result is 0, which is no valid index, so callers
// must rule out an empty list.
std::size_t p95_index(std::size_t n) {
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  return std::min(n - 1, std::max<std::size_t>(rank, 1) - 1);
}

BleConnectionMetrics compute_connection_metrics(MetricsStore& store) {
  BleConnectionMetrics out;
  std::unique_lock lock(store.mutex_, std::try_to_lock);
  if (!lock) return out;
  const auto& samples = store.samples_;
  const std::uint64_t n = samples.size();
  out.gatt_sample_count = n;
  out.init_sample_count = store.init_times_.size();
  // Guards the divisions by n and the percentile's index; without samples the GATT figures keep
  // their zeros.
  if (n > 0) {
    // At most 64 values of whole milliseconds: the sums cannot overflow in any real run.
    std::uint64_t resolve = 0, connect = 0, discover = 0, setup = 0, total = 0, skipped = 0;
    std::vector<std::uint64_t> totals;
    totals.reserve(samples.size());
    for (const auto& s : samples) {
      resolve += s.resolve_ms;
      connect += s.connect_ms;
      discover += s.discover_ms;
      setup += s.setup_ms;
      total += s.gatt_total_ms;
      skipped += s.discover_skipped ? 1 : 0;
      totals.push_back(s.gatt_total_ms);
    }
    out.avg_resolve_ms = resolve / n;
    out.avg_connect_ms = connect / n;
    out.avg_discover_ms = discover / n;
    out.avg_setup_ms = setup / n;
    out.avg_gatt_total_ms = total / n;
    // Multiplying first keeps the fraction: 1 skipped of 3 gives 100 / 3 = 33, while 1 / 3 would
    // already be 0. The result is at most 100, so it fits the narrow type.
    out.discover_skip_rate_pct = static_cast<std::uint8_t>(skipped * 100 / n);
    std::sort(totals.begin(), totals.end());
    out.p95_gatt_total_ms = totals[p95_index(totals.size())];
  }
  // Independent of the GATT samples: durations alone still give an average, and an empty window
  // leaves it unset rather than zero.
  if (!store.init_times_.empty()) {
    std::uint64_t sum = 0;
    for (auto ms : store.init_times_) sum += ms;
    out.avg_init_total_ms = sum / store.init_times_.size();
  }
  return out;
}

void to_json(Json& out, const BleConnectionMetrics& m) {
  out = Json::object();
  out["gattSampleCount"] = m.gatt_sample_count;
  out["initSampleCount"] = m.init_sample_count;
  out["avgResolveMs"] = m.avg_resolve_ms;
  out["avgConnectMs"] = m.avg_connect_ms;
  out["avgDiscoverMs"] = m.avg_discover_ms;
  out["avgSetupMs"] = m.avg_setup_ms;
  out["avgGattTotalMs"] = m.avg_gatt_total_ms;
  out["p95GattTotalMs"] = m.p95_gatt_total_ms;
  out["avgInitTotalMs"] = m.avg_init_total_ms ? Json(*m.avg_init_total_ms) : Json(nullptr);
  out["discoverSkipRatePct"] = m.discover_skip_rate_pct;
}

}  // namespace collector::ble
