// Time from a simulated advertisement to its `pelmora-device` event, with 50 counters advertising
// every 100 ms (500 advertisements a second) on the simulated adapter, through the whole scan path:
// scan task and loop on the link's strand, trace lines, registry, stored-name look-up in the live
// database, device event, and the event's JSON text as the page bridge writes it. The counters
// join one every period, so new devices keep appearing during the run.
//
// Argument held:1 runs the same with a storage command holding the database a second at a time
// (with 5 ms between, as one long command follows another: a year's chart series, a rebuild). The
// scan loop must not wait for the database: the largest gap between two device events
// of one counter (max_gap_ms) stays near its advertising period, as with held:0, far below 250 ms.
//
// Argument held:2 is one long export holding the database for the whole run while the
// initialisation worker names the counters (each answers "@getname/" with a name, so every
// initialisation stores a profile): no task of the link may wait for the database there either.
// `initialised` counts the counters the worker finished during the run (ready in the registry: the
// page hears of their names once the export lets them be stored).
//
// Each advertisement carries a day count unique to its round, so the event that reports it is
// found by (device, day count); the counters' sends are spread evenly over the 100 ms period.
// Reported as counters: the median, 99th percentile and largest latency in microseconds, the
// largest gap between two consecutive device events of one counter in milliseconds, and the share
// of the expected events received.
// Run: build/bench/ble_scan_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app_log/app_log.h"
#include "ble/adv_record.h"
#include "ble/central/sim/world.h"
#include "ble/scan_control.h"
#include "ble/states.h"
#include "ble/texts.h"
#include "common/json.h"
#include "db/test_support.h"
#include "shell/app.h"
#include "shell/ble_host.h"

namespace collector::ble {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCounters = 50;
constexpr auto kPeriod = 100ms;
constexpr int kRounds = 60;  // 6 s of advertising: 3000 samples

central::PeripheralId address_of(int counter) {
  return central::PeripheralId{{0xC4, 0x7F, 0x0E, 0x11, 0x30, static_cast<std::uint8_t>(counter)}};
}

// Times the sends and the matching device events.
class LatencySink final : public ports::EventSink {
 public:
  LatencySink() {
    for (auto& row : sent_) row.fill(Clock::time_point{});
  }

  void sending(int counter, int round) {
    std::lock_guard lock(mutex_);
    sent_[counter][round] = Clock::now();
  }

  void emit(std::string_view event, const Json& payload) override {
    const std::string text = dump_json(payload);  // the bridge's cost per event
    benchmark::DoNotOptimize(text.data());
    if (event != texts::kEventDevice) return;
    const auto now = Clock::now();
    const auto id = central::PeripheralId::parse(payload["id"].get<std::string>());
    const int counter = id->address[5];
    const int round = payload["todayCount"].get<int>();
    std::lock_guard lock(mutex_);
    auto& sent = sent_[counter][round];
    if (sent == Clock::time_point{}) return;  // an `updated` event reporting the earlier record
    latencies_us_.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
    auto& last = last_event_[counter];
    if (last != Clock::time_point{})
      max_gap_ms_ = std::max(max_gap_ms_, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    sent = Clock::time_point{};
  }

  std::vector<double> latencies() {
    std::lock_guard lock(mutex_);
    return latencies_us_;
  }

  // The largest time between two consecutive device events of one counter, in milliseconds: its
  // advertising period when nothing holds the loop up. A counter that went silent before `end`
  // (the end of the run) counts its silence up to then as well.
  double max_gap_ms(Clock::time_point end) {
    std::lock_guard lock(mutex_);
    double gap = max_gap_ms_;
    for (const auto& last : last_event_)
      if (last != Clock::time_point{}) gap = std::max(gap, std::chrono::duration<double, std::milli>(end - last).count());
    return gap;
  }

 private:
  std::mutex mutex_;
  std::array<std::array<Clock::time_point, kRounds + 1>, kCounters> sent_{};
  std::vector<double> latencies_us_;
  std::array<Clock::time_point, kCounters> last_event_{};
  double max_gap_ms_ = 0;
};

// Holds the database as a long storage command does, `slice` at a time, until destroyed.
class DatabaseHolder {
 public:
  DatabaseHolder(std::shared_ptr<db::DbState> db, Clock::duration slice)
      : thread_([this, db = std::move(db), slice](std::stop_token stop) {
          while (!stop.stop_requested()) {
            {
              auto conn = db->conn.lock();
              held_.store(true);
              held_.notify_all();
              sleep_unless_stopped(stop, slice);
            }
            sleep_unless_stopped(stop, 5ms);
          }
        }) {
    held_.wait(false);
  }

 private:
  static void sleep_unless_stopped(const std::stop_token& stop, Clock::duration duration) {
    const auto until = Clock::now() + duration;
    while (!stop.stop_requested() && Clock::now() < until) std::this_thread::sleep_for(1ms);
  }

  std::atomic<bool> held_{false};
  std::jthread thread_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_AdvertisementToDeviceEvent(benchmark::State& bench) {
  const auto held = bench.range(0);  // 0 free, 1 held in slices, 2 one export while initialising
  for (auto _ : bench) {
    bench.PauseTiming();
    AsyncRuntime runtime(4);
    db::testing::TempDir dir;
    auto sink = std::make_shared<LatencySink>();
    auto world = sim::SimWorld::create(system_clock(), runtime.executor(), built_in_advertisement_key());
    world->add_adapter();
    for (int i = 0; i < kCounters; ++i) {
      sim::SimCounterConfig config;
      config.address = address_of(i);
      config.local_name = "PelmoraCounter-" + std::to_string(3000 + i);
      if (held == 2) config.stored_name = "Wheel " + std::to_string(i);
      world->add_counter(config);
    }
    auto app = std::make_shared<shell::App>(shell::AppPaths{dir.path(), dir.path()},
                                            shell::AppServices{sink, nullptr, nullptr, nullptr, {}}, runtime.executor());
    auto running = std::make_shared<ScanRunning>();
    auto registry = std::make_shared<DeviceRegistry>();
    auto link = std::make_shared<BleLink>(world->central(), built_in_advertisement_key(), system_clock(),
                                          runtime.executor());
    auto database = std::shared_ptr<db::DbState>(db::testing::memory_live_state());
    app->states().manage(link);
    app->states().manage(database);
    app->states().manage(std::make_shared<app_log::LogState>(dir.path() / "logs"));
    const std::shared_ptr<const LinkHost> host = std::make_shared<shell::AppLinkHost>(*app, link->clock);
    if (!ble_start_scan(host, running,
                        LinkStates{link, registry, std::make_shared<AdapterState>(), std::make_shared<GattGate>(),
                                   std::make_shared<PrewarmState>(), std::make_shared<MetricsStore>()})) {
      std::abort();
    }
    while (world->adapter(0)->open_event_streams() == 0) std::this_thread::sleep_for(1ms);
    std::optional<DatabaseHolder> holder;
    if (held == 1) holder.emplace(database, 1s);
    if (held == 2) holder.emplace(database, 1h);
    bench.ResumeTiming();

    // Round r sends day count r from every counter that has joined (counter i joins in round
    // i + 1), one counter every period / 50.
    const auto start = Clock::now();
    const auto step = std::chrono::duration_cast<Clock::duration>(kPeriod) / kCounters;
    std::size_t expected = 0;
    for (int round = 1; round <= kRounds; ++round) {
      for (int i = 0; i < kCounters && i < round; ++i) {
        std::this_thread::sleep_until(start + step * ((round - 1) * kCounters + i));
        const auto block =
            encrypt_advertisement(PelmoraAdvRecord{1, 0x10, 20250314, static_cast<std::uint16_t>(round)},
                                  built_in_advertisement_key());
        const std::vector<central::ManufacturerEntry> entries{
            {texts::kPelmoraCompanyId, central::Bytes(block.begin(), block.end())}};
        sink->sending(i, round);
        world->advertise_now(address_of(i), entries);
        ++expected;
      }
    }
    const auto sent_all = Clock::now();
    const auto deadline = sent_all + 10s;
    while (sink->latencies().size() < expected && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Every counter's last send went out by `sent_all`; its event is due one period later.
    const auto end = std::max(sent_all + kPeriod, Clock::now());

    bench.PauseTiming();
    int initialised = 0;
    registry->for_each([&](const std::string&, const DeviceRegistryEntry& e) { initialised += e.init_ready ? 1 : 0; });
    holder.reset();
    const auto latencies = sink->latencies();
    bench.counters["received_of_expected"] = static_cast<double>(latencies.size()) / static_cast<double>(expected);
    bench.counters["median_us"] = percentile(latencies, 0.50);
    bench.counters["p99_us"] = percentile(latencies, 0.99);
    bench.counters["max_us"] = percentile(latencies, 1.0);
    bench.counters["max_gap_ms"] = sink->max_gap_ms(end);
    bench.counters["initialised"] = initialised;
    if (auto stopped = ble_stop_scan(*host, *running); !stopped) {
      bench.SkipWithError(stopped.error().text.c_str());
      return;
    }
    while (running->task_slot.is_locked()) std::this_thread::sleep_for(1ms);
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_AdvertisementToDeviceEvent)->ArgName("held")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace collector::ble

BENCHMARK_MAIN();
