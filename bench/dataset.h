#pragma once
// A realistic collection for benchmarks and query tests: `devices` counters sampled once per
// interval (a minute by default) for any number of days. Each counter's wheel turns in bouts at
// night (19:00 to 07:00, a few minutes to half an hour each, tens of laps a minute) and rarely by
// day; every other tick has an increment of 0. Deterministic for a given seed.
//
// Use:
//   collector::bench::DatasetOptions options;   // 20 devices, 1 day from 2024-01-01
//   options.days = 365;
//   collector::bench::fill_live_database(state, options);          // samples, events, names
// or, to feed ticks to something else (the append, a query under test):
//   collector::bench::for_each_tick(options, [&](std::span<const collector::db::DeviceSampleRow> tick) { ... });
// Link the CMake target collector_bench_dataset and include "bench/dataset.h".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/local_time.h"
#include "common/result.h"
#include "db/append.h"
#include "db/state.h"

namespace collector::bench {

struct DatasetOptions {
  int devices = 20;
  int days = 1;
  LocalDate first_day{2024, 1, 1};
  int interval_seconds = 60;  // must divide a day
  std::uint64_t seed = 1;
};

// The id of device `index` (0-based): "C4:7F:0E:00:00:01" for index 0, in the form the BLE link
// writes.
std::string dataset_device_id(int index);

// Calls `tick` once per sampling tick in time order, with one row per device (ids in index order,
// "%Y-%m-%d %H:%M:%S" times, today counts that restart at midnight, speed in laps a minute).
void for_each_tick(const DatasetOptions& options, const std::function<void(std::span<const db::DeviceSampleRow>)>& tick);

// The local time of the first tick after the data set, so appends can carry on from it.
LocalDateTime end_of_dataset(const DatasetOptions& options);

// Writes the data set into a live database that has the current schema: a profile "Wheel N" per
// device and every sample, in one transaction; then derives the motion events with the one-time
// rebuild (which also sets its marker). Far faster than one append per tick; the events are the
// same ones the appends would have made, with source "backfill".
Status fill_live_database(db::DbState& state, const DatasetOptions& options);

// Where benchmarks keep their generated databases between runs: $COLLECTOR_BENCH_DATA, else
// "collector-bench" in the system temp folder (created when missing).
std::filesystem::path bench_data_folder();

// A live database file, opened the way the application opens it (with ensure_schema).
Result<std::unique_ptr<db::DbState>> open_live_database_file(const std::filesystem::path& path);

// The live database `file_name` in the bench data folder, generated from `options` the first
// time (into a partial file that is renamed when complete) and reused afterwards; delete the file
// to regenerate it. It is opened before it is handed out, so it is as the application leaves a
// database it has started on (the one-time check of every sample is behind it).
Result<std::filesystem::path> cached_live_database_file(const DatasetOptions& options, std::string_view file_name);

// The same file opened, for benchmarks that only read it.
Result<std::unique_ptr<db::DbState>> cached_live_database(const DatasetOptions& options, std::string_view file_name);

// Puts a fresh copy of `pristine` at `work` (any journal beside `work` removed) and flushes it to
// the disk, so a benchmark that writes starts from the same file every run and the copy's own
// writes do not land inside the timed part. The copy is written a database page at a time, so
// its cached pages are as SQLite's own writes leave them, whatever the file's size.
Status restore_database_copy(const std::filesystem::path& pristine, const std::filesystem::path& work);

}  // namespace collector::bench
