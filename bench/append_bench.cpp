// The cost of one sampling tick (one append of 20 rows) on an empty live database and on one that
// holds a year of collection. The second must stay flat: within 1.5 times the first.
//
// The year database is generated once (about a minute) and kept as
// $COLLECTOR_BENCH_DATA/live-20x365.db (default: the system temp folder); delete it to regenerate.
// Run: build/bench/storage_bench --benchmark_filter=AppendTick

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

std::unique_ptr<db::DbState> or_die(Result<std::unique_ptr<db::DbState>> state) {
  if (!state) die(state.error());
  return std::move(*state);
}

// Ticks that carry on after the data set: bouts open, grow and close as in a real night.
std::vector<std::vector<db::DeviceSampleRow>> following_ticks(const DatasetOptions& dataset) {
  DatasetOptions after = dataset;
  after.first_day = civil_from_days(days_from_civil(dataset.first_day) + dataset.days);
  after.days = 7;
  after.seed = dataset.seed + 1;
  std::vector<std::vector<db::DeviceSampleRow>> ticks;
  for_each_tick(after, [&](std::span<const db::DeviceSampleRow> tick) { ticks.emplace_back(tick.begin(), tick.end()); });
  return ticks;
}

void run_ticks(benchmark::State& bench, db::DbState& state, const DatasetOptions& dataset) {
  static const auto ticks = following_ticks(dataset);
  std::size_t next = 0;
  for (auto _ : bench) {
    if (auto status = db::append_device_samples(state, ticks[next]); !status) {
      bench.SkipWithError(status.error().c_str());
      break;
    }
    next = (next + 1) % ticks.size();
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(dataset.devices));
}

DatasetOptions year() {
  DatasetOptions options;
  options.devices = 20;
  options.days = 365;
  return options;
}

// Argument 1: as the application runs (every commit waits for the disk). Argument 0: with the
// disk flush switched off, which leaves the database's own work per tick and shows how it grows
// with the history, free of the shared disk's noise.
void maybe_skip_flush(db::DbState& state, std::int64_t durable) {
  if (!durable) (void)(*state.conn.lock())->exec("PRAGMA synchronous=OFF");
}

void BM_AppendTick_EmptyDatabase(benchmark::State& bench) {
  const fs::path path = bench_data_folder() / "live-empty.db";
  fs::remove(path);
  fs::remove(path.string() + "-journal");
  auto state = or_die(open_live_database_file(path));
  maybe_skip_flush(*state, bench.range(0));
  run_ticks(bench, *state, year());
}

void BM_AppendTick_OneYearDatabase(benchmark::State& bench) {
  // Its own copy: the ticks appended here would otherwise change the other benchmarks' data.
  auto state = or_die(cached_live_database(year(), "live-20x365.db"));
  maybe_skip_flush(*state, bench.range(0));
  run_ticks(bench, *state, year());
}

BENCHMARK(BM_AppendTick_EmptyDatabase)->ArgName("durable")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AppendTick_OneYearDatabase)->ArgName("durable")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace collector::bench

BENCHMARK_MAIN();
