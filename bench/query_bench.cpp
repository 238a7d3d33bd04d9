// The queries the page repeats after every sampling tick, timed end to end (command in, JSON text
// out, through the command table as the page reaches them) on databases of 20 devices sampled once
// a minute for 90 and for 365 days. Beside each, the sqlite3 command-line tool runs the equivalent
// SELECT on the same file with its output sent to /dev/null.
// Targets: the chart series within 2x of its bare SELECT; the device table and the catalog under
// 20 ms at 365 days; on the year, the chart series of the last day under 50 ms and of the last
// seven days under 200 ms (what the trend chart asks for on every tick). The counter answer_bytes
// is the size of the JSON answer.
//
// The databases are generated once (a year takes about a minute) as queries-20x90.db and
// queries-20x365.db in $COLLECTOR_BENCH_DATA (default: the system temp folder); nothing here
// writes to them.
// Run: build/bench/query_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/dataset.h"
#include "common/json.h"
#include "shell/command_table.h"

extern char** environ;

namespace collector::bench {
namespace {

struct Query {
  const char* command;
  const char* args;
  // What the sqlite3 tool runs for comparison: the SELECTs as the command's first version wrote
  // them (the chart series runs exactly these).
  const char* bare_sql;
  // The day range in a benchmark's name; none for the full answer.
  const char* range = nullptr;
};

const Query kQueries[] = {
    {"get_live_chart_series", R"({"deviceIds":null})",
     "SELECT MIN(recorded_at) FROM pelmora_device_samples; SELECT device_id, name FROM pelmora_device_profiles; "
     "SELECT s.device_id, s.incremental, s.recorded_at FROM pelmora_device_samples s "
     "ORDER BY s.device_id ASC, s.recorded_at ASC;"},
    {"get_device_table_rows", "{}",
     "SELECT s.device_id, COALESCE(p.name, s.device_id), s.incremental, s.today_count, s.recorded_at, s.synced, "
     "s.speed FROM pelmora_device_samples s LEFT JOIN pelmora_device_profiles p ON p.device_id = s.device_id WHERE "
     "s.sample_id IN (SELECT MAX(sample_id) FROM pelmora_device_samples GROUP BY device_id) AND s.device_id NOT IN "
     "(SELECT device_id FROM pelmora_device_list_hidden) ORDER BY s.device_id ASC;"},
    {"list_sample_devices", "{}",
     "SELECT DISTINCT s.device_id, COALESCE(p.name, s.device_id) FROM pelmora_device_samples s LEFT JOIN "
     "pelmora_device_profiles p ON p.device_id = s.device_id ORDER BY 2 ASC, s.device_id ASC;"},
    {"get_live_motion_events", R"({"deviceIds":null,"minLaps":0})",
     "SELECT e.device_id, COALESCE(p.name, e.device_id), e.start_at, e.end_at, e.laps_sum, e.duration_sec FROM "
     "pelmora_motion_events e LEFT JOIN pelmora_device_profiles p ON p.device_id = e.device_id WHERE e.closed = 1 "
     "AND e.laps_sum >= 0 ORDER BY e.start_at ASC, e.device_id ASC;"},
};

// The chart's day ranges on the year (2024-01-01 to 2024-12-30): the last day and the last week.
const Query kYearRangeQueries[] = {
    {"get_live_chart_series", R"({"deviceIds":null,"fromDay":"2024-12-30","toDay":"2024-12-30"})",
     "SELECT MIN(recorded_at) FROM pelmora_device_samples; SELECT device_id, name FROM pelmora_device_profiles; "
     "SELECT s.device_id, s.incremental, s.recorded_at FROM pelmora_device_samples s WHERE s.recorded_at >= "
     "'2024-12-30 00:00:00' AND s.recorded_at < '2024-12-31 00:00:00' ORDER BY s.device_id ASC, s.recorded_at ASC;",
     "range:1d"},
    {"get_live_chart_series", R"({"deviceIds":null,"fromDay":"2024-12-24","toDay":"2024-12-30"})",
     "SELECT MIN(recorded_at) FROM pelmora_device_samples; SELECT device_id, name FROM pelmora_device_profiles; "
     "SELECT s.device_id, s.incremental, s.recorded_at FROM pelmora_device_samples s WHERE s.recorded_at >= "
     "'2024-12-24 00:00:00' AND s.recorded_at < '2024-12-31 00:00:00' ORDER BY s.device_id ASC, s.recorded_at ASC;",
     "range:7d"},
    {"get_live_motion_events", R"({"deviceIds":null,"minLaps":10,"fromDay":"2024-12-24","toDay":"2024-12-30"})",
     "SELECT e.device_id, COALESCE(p.name, e.device_id), e.start_at, e.end_at, e.laps_sum, e.duration_sec FROM "
     "pelmora_motion_events e LEFT JOIN pelmora_device_profiles p ON p.device_id = e.device_id WHERE e.closed = 1 "
     "AND e.laps_sum >= 10 AND e.start_at >= '2024-12-24 00:00:00' AND e.start_at < '2024-12-31 00:00:00' "
     "ORDER BY e.start_at ASC, e.device_id ASC;", "range:7d"},
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string file_name(int days) { return "queries-20x" + std::to_string(days) + ".db"; }

// The application as the page reaches it, on the generated database of `days` days.
shell::AppHandle app_for(int days) {
  static asio::io_context io;
  static std::map<int, shell::AppHandle> apps;
  auto& app = apps[days];
  if (!app) {
    DatasetOptions options;
    options.days = days;
    auto state = cached_live_database(options, file_name(days));
    if (!state) die(state.error());
    app = std::make_shared<shell::App>(shell::AppPaths{}, shell::AppServices{}, io.get_executor());
    app->states().manage(std::shared_ptr<db::DbState>(std::move(*state)));
  }
  return app;
}

void run_command(benchmark::State& bench, const Query& query, int days) {
  static const shell::CommandTable table = shell::build_command_table();
  const shell::AppHandle app = app_for(days);
  const shell::Command* command = table.find(query.command);
  const Json args = Json::parse(query.args);
  std::size_t bytes = 0;
  for (auto _ : bench) {
    const Result<Json> answer = command->run(shell::Invocation{app, args, query.command});
    if (!answer) {
      bench.SkipWithError(answer.error().c_str());
      return;
    }
    const std::string text = dump_json(*answer);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  bench.counters["answer_bytes"] = static_cast<double>(bytes);
}

void run_sqlite3_tool(benchmark::State& bench, const Query& query, int days) {
  app_for(days);  // makes sure the file exists
  const std::string path = (bench_data_folder() / file_name(days)).string();
  for (auto _ : bench) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>(path.c_str()),
                               const_cast<char*>(query.bare_sql), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      bench.SkipWithError("the sqlite3 tool did not run (scripts/setup installs it)");
      return;
    }
  }
}

}  // namespace
}  // namespace collector::bench

int main(int argc, char** argv) {
  using namespace collector::bench;
  const auto add = [](const Query& query, int days, const std::string& name) {
    const bool heavy = std::string(query.command) == "get_live_chart_series" && query.range == nullptr;
    auto* command = benchmark::RegisterBenchmark(("Command/" + name).c_str(), run_command, query, days);
    auto* tool = benchmark::RegisterBenchmark(("Sqlite3Tool/" + name).c_str(), run_sqlite3_tool, query, days);
    for (auto* b : {command, tool}) {
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (heavy) b->Iterations(3);
    }
  };
  for (const int days : {90, 365}) {
    for (const Query& query : kQueries) add(query, days, std::string(query.command) + "/days:" + std::to_string(days));
  }
  for (const Query& query : kYearRangeQueries) add(query, 365, std::string(query.command) + "/days:365/" + query.range);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
