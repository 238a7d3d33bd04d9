// The cost of one sampling tick (one append of 20 rows, with the motion events it moves) on an
// empty live database, on one that holds a day of collection and on one that holds a year. The
// tick at a year should cost no more than 1.2 times the tick at a day.
//
// Every run starts from the same files: the day and the year are generated once into
// $COLLECTOR_BENCH_DATA (default: "collector-bench" in the system temp folder) as live-20x1.db and
// live-20x365.db and copied to a work file before each run, so no run adds to the next one's data;
// the empty case starts from a fresh empty copy for every measured tick (the copy is not timed).
// Delete the generated files to regenerate them.
//
// Argument durable:1 is the tick as the application runs it (every commit waits for the disk);
// durable:0 switches the disk flush off, which leaves the database's own work per tick, free of
// the shared disk's noise.
// Run: build/bench/storage_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The year/day ratio on a shared machine: bench/append_ratio.sh (each run pinned to a core).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/dataset.h"
#include "db/append.h"

namespace collector::bench {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

template <class T>
T or_die(Result<T> value) {
  if (!value) die(value.error().text);
  return std::move(*value);
}

DatasetOptions collection(int days) {
  DatasetOptions options;
  options.devices = 20;
  options.days = days;
  return options;
}

// Ticks that carry on after the data set: bouts open, grow and close as in a real night. The same
// seed for every data set, so the day and the year get ticks of the same laps at the same times of
// day.
std::vector<std::vector<db::DeviceSampleRow>> following_ticks(const DatasetOptions& dataset, int count) {
  DatasetOptions after = dataset;
  after.first_day = civil_from_days(days_from_civil(dataset.first_day) + dataset.days);
  after.days = (count + 1439) / 1440;
  after.seed = 2;
  std::vector<std::vector<db::DeviceSampleRow>> ticks;
  for_each_tick(after, [&](std::span<const db::DeviceSampleRow> tick) {
    if (static_cast<int>(ticks.size()) < count) ticks.emplace_back(tick.begin(), tick.end());
  });
  return ticks;
}

std::unique_ptr<db::DbState> open_copy(const fs::path& pristine, const fs::path& work, std::int64_t durable) {
  if (auto restored = restore_database_copy(pristine, work); !restored) die(restored.error().text);
  auto state = or_die(open_live_database_file(work));
  // A run that asked for no fsync but got one would measure the disk, not the append.
  if (!durable) {
    if (auto off = (*state->conn.lock())->exec("PRAGMA synchronous=OFF"); !off) die(off.error().text);
  }
  return state;
}

void append_or_skip(benchmark::State& bench, db::DbState& state, std::span<const db::DeviceSampleRow> tick) {
  if (auto status = db::append_device_samples(state, tick); !status) bench.SkipWithError(status.error().text.c_str());
}

constexpr int kTicksPerRun = 600;  // ten hours of collection, from midnight

// A fresh empty database under every tick.
void BM_AppendTick_Empty(benchmark::State& bench) {
  static const fs::path pristine = [] {
    const fs::path path = bench_data_folder() / "live-empty.db";
    fs::remove(path);
    (void)or_die(open_live_database_file(path));
    return path;
  }();
  const auto ticks = following_ticks(collection(1), kTicksPerRun);
  const fs::path work = bench_data_folder() / "work-empty.db";
  std::size_t next = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto state = open_copy(pristine, work, bench.range(0));
    bench.ResumeTiming();
    append_or_skip(bench, *state, ticks[next]);
    bench.PauseTiming();
    state.reset();
    next = (next + 1) % ticks.size();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * 20);
}

// The stored collection of `days` days, restored before the run; the run's ticks follow it.
void append_after(benchmark::State& bench, int days) {
  const DatasetOptions dataset = collection(days);
  const fs::path pristine = or_die(cached_live_database_file(dataset, "live-20x" + std::to_string(days) + ".db"));
  const auto ticks = following_ticks(dataset, kTicksPerRun);
  auto state = open_copy(pristine, bench_data_folder() / "work-append.db", bench.range(0));
  std::size_t next = 0;
  for (auto _ : bench) {
    append_or_skip(bench, *state, ticks[next]);
    next = (next + 1) % ticks.size();
  }
  bench.SetItemsProcessed(bench.iterations() * 20);
}

void BM_AppendTick_OneDay(benchmark::State& bench) { append_after(bench, 1); }
void BM_AppendTick_OneYear(benchmark::State& bench) { append_after(bench, 365); }

// A fixed count of ticks: each run is one pass over the same ticks from a restored file.
BENCHMARK(BM_AppendTick_Empty)->ArgName("durable")->Arg(1)->Arg(0)->Iterations(kTicksPerRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendTick_OneDay)->ArgName("durable")->Arg(1)->Arg(0)->Iterations(kTicksPerRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendTick_OneYear)->ArgName("durable")->Arg(1)->Arg(0)->Iterations(kTicksPerRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace collector::bench

BENCHMARK_MAIN();
