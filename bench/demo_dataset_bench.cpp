// demo_ensure_dataset on an empty demo database (target: under 200 ms), in memory and on a file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "db/test_support.h"
#include "demo_db/dataset.h"
#include "demo_db/schema.h"
#include "demo_db/test_support.h"

namespace collector::demo_db {
namespace {

// The timed step of both benchmarks. A result that reports nothing created aborts just as an error
// does, so a run that found its data already there can't pass as a fast generation.
void generate_or_abort(db::DemoDbState& state) {
  auto result = generate_demo_dataset(state);
  if (!result || !result->created) {
    std::fprintf(stderr, "generation failed: %s\n", result ? "not created" : result.error().text.c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(result->rows);
}

void BM_DemoEnsureDatasetInMemory(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    // Every iteration needs its own empty database, because generate_or_abort accepts only a run
    // that created the data.
    auto state = testing::memory_demo_state();
    bench.ResumeTiming();
    generate_or_abort(*state);
  }
}
BENCHMARK(BM_DemoEnsureDatasetInMemory)->Unit(benchmark::kMillisecond);

void BM_DemoEnsureDatasetOnFile(benchmark::State& bench) {
  db::testing::TempDir dir;
  for (auto _ : bench) {
    bench.PauseTiming();
    // The previous iteration's state was destroyed at the end of the loop body, so its file is no
    // longer in use here; on the first pass there is nothing to remove, which is no error.
    std::filesystem::remove(dir / "demo-collector.db");
    auto db = db::testing::open_or_die(dir / "demo-collector.db");
    if (!ensure_demo_schema(db)) std::abort();
    db::DemoDbState state(std::move(db));
    bench.ResumeTiming();
    generate_or_abort(state);
  }
}
BENCHMARK(BM_DemoEnsureDatasetOnFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace collector::demo_db

BENCHMARK_MAIN();
