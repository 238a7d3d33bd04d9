// The queries the page repeats after every sampling tick, timed end to end (command in through the
// command table as the page reaches it, answer line out as the runner writes it) on databases of
// 20 devices sampled once a minute for 90 and for 365 days. Beside each, the sqlite3 command-line
// tool runs SQL on the same file with its output sent to /dev/null:
// - the chart series and the motion events: the very statements the command ran, with their bound
//   values, as SQLite reports them while the command runs;
// - the device table and the catalog: the statements as the commands were first written (the
//   plain SELECTs the product's index seeks replaced), to show what the rewrite saves.
// The ranged cases ask for the last day or the last seven days of the collection (fromDay/toDay),
// as the charts do after every tick. Targets at 365 days: device table and catalog under 20 ms; the
// chart series of the last day under 50 ms; a seven-day chart series and seven days of motion
// events under 200 ms each. The counter answer_bytes is the answer's size.
//
// The databases are generated once (a year takes a few minutes) as live-20x90.db and
// live-20x365.db in $COLLECTOR_BENCH_DATA (default: "collector-bench" in the system temp folder);
// nothing here writes to them.
// Run: build/bench/query_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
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
  std::string name;
  std::string command;
  std::string args;
  // Empty: the tool runs the statements the command ran. Else what the tool runs instead.
  std::string original_sql;
  bool heavy = false;  // hundreds of megabytes: a few iterations
};

std::vector<Query> queries_for(int days) {
  DatasetOptions options;
  options.days = days;
  const LocalDateTime end = end_of_dataset(options);
  const std::int64_t last = days_from_civil(LocalDate{end.year, end.month, end.day}) - 1;
  const auto days_back = [&](int count) {
    return R"(,"fromDay":")" + format_local_date(civil_from_days(last - count + 1)) + R"(","toDay":")" +
           format_local_date(civil_from_days(last)) + R"("})";
  };
  const std::string week = days_back(7);
  return {
      {"chart_series", "get_live_chart_series", R"({"deviceIds":null})", "", true},
      {"chart_series_1_day", "get_live_chart_series", R"({"deviceIds":null)" + days_back(1), "", false},
      {"chart_series_7_days", "get_live_chart_series", R"({"deviceIds":null)" + week, "", false},
      {"motion_events", "get_live_motion_events", R"({"deviceIds":null,"minLaps":0})", "", false},
      {"motion_events_7_days", "get_live_motion_events", R"({"deviceIds":null,"minLaps":0)" + week, "", false},
      {"device_table", "get_device_table_rows", "{}",
       "SELECT s.device_id, COALESCE(p.name, s.device_id), s.incremental, s.today_count, s.recorded_at, s.synced, "
       "s.speed FROM pelmora_device_samples s LEFT JOIN pelmora_device_profiles p ON p.device_id = s.device_id WHERE "
       "s.sample_id IN (SELECT MAX(sample_id) FROM pelmora_device_samples GROUP BY device_id) AND s.device_id NOT IN "
       "(SELECT device_id FROM pelmora_device_list_hidden) ORDER BY s.device_id ASC;"},
      {"catalog", "list_sample_devices", "{}",
       "SELECT DISTINCT s.device_id, COALESCE(p.name, s.device_id) FROM pelmora_device_samples s LEFT JOIN "
       "pelmora_device_profiles p ON p.device_id = s.device_id ORDER BY 2 ASC, s.device_id ASC;"},
  };
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string file_name(int days) { return "live-20x" + std::to_string(days) + ".db"; }

struct Target {
  shell::AppHandle app;
  std::shared_ptr<db::DbState> db;
};

// The application as the page reaches it, on the generated database of `days` days.
Target& target_for(int days) {
  static asio::io_context io;
  static std::map<int, Target> targets;
  auto& target = targets[days];
  if (!target.app) {
    DatasetOptions options;
    options.days = days;
    auto state = cached_live_database(options, file_name(days));
    if (!state) die(state.error().text);
    target.db = std::shared_ptr<db::DbState>(std::move(*state));
    target.app = std::make_shared<shell::App>(shell::AppPaths{}, shell::AppServices{}, io.get_executor());
    target.app->states().manage(target.db);
  }
  return target;
}

const shell::CommandTable& command_table() {
  static const shell::CommandTable table = shell::build_command_table();
  return table;
}

Result<Json> run_once(const Query& query, int days) {
  const shell::Command* command = command_table().find(query.command);
  if (!command) return fail("no command " + query.command);
  return command->run(shell::Invocation{target_for(days).app, Json::parse(query.args), query.command});
}

// Every statement the command runs, with its bound values written in, in the order they start.
std::string statements_of(const Query& query, int days) {
  Target& target = target_for(days);
  std::vector<std::string> statements;
  auto trace = [](unsigned, void* context, void* statement, void*) -> int {
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (expanded) static_cast<std::vector<std::string>*>(context)->push_back(expanded);
    sqlite3_free(expanded);
    return 0;
  };
  {
    auto conn = target.db->conn.lock();
    if (!conn) die(conn.error().text);
    sqlite3_trace_v2((*conn)->handle(), SQLITE_TRACE_STMT, trace, &statements);
  }
  const Result<Json> answer = run_once(query, days);
  {
    auto conn = target.db->conn.lock();
    sqlite3_trace_v2((*conn)->handle(), 0, nullptr, nullptr);
  }
  if (!answer) die(query.command + ": " + answer.error().text);
  std::string script;
  for (const auto& statement : statements) script += statement + ";\n";
  return script;
}

void run_command(benchmark::State& bench, const Query& query, int days) {
  std::size_t bytes = 0;
  for (auto _ : bench) {
    const JsonText line = answer_text(run_once(query, days), "\n");
    bytes = line.view().size();
    benchmark::DoNotOptimize(line.view().data());
  }
  bench.counters["answer_bytes"] = static_cast<double>(bytes);
}

void run_sqlite3_tool(benchmark::State& bench, const Query& query, int days) {
  const std::string sql = query.original_sql.empty() ? statements_of(query, days) : query.original_sql;
  const std::string path = (bench_data_folder() / file_name(days)).string();
  for (auto _ : bench) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>(path.c_str()),
                               const_cast<char*>(sql.c_str()), nullptr};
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
  for (const int days : {90, 365}) {
    for (const Query& query : queries_for(days)) {
      const std::string suffix = query.name + "/days:" + std::to_string(days);
      auto* command = benchmark::RegisterBenchmark(("Command/" + suffix).c_str(), run_command, query, days);
      const std::string tool_name = query.original_sql.empty() ? "Sqlite3Tool/" : "Sqlite3ToolOriginalSql/";
      auto* tool = benchmark::RegisterBenchmark((tool_name + suffix).c_str(), run_sqlite3_tool, query, days);
      for (auto* b : {command, tool}) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (query.heavy) b->Iterations(3);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
