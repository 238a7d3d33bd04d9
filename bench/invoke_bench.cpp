// The runner (build/collector-invoke) as a script or the desktop shell meets it, on an empty
// database, on 90 days and on a year of collection (20 counters sampled once a minute):
// - Startup: from the process start to its first answered command (get_log_enabled, which needs
//   no data: the time is the start-up itself, database opening and schema check included). The
//   counter table_ms is the time to the answer of the device table asked right after it. Target:
//   the year within 1.2 times the empty database.
// - AnswerMemory: the runner's peak resident memory while it answers the whole chart series or all
//   motion events, over the answer's size (rss_over_answer). Target: under 2. idle_rss_mb is the
//   peak of a runner that answers one small command, for scale: it dominates small answers.
//
// The collections are the generated live-20x90.db and live-20x365.db of $COLLECTOR_BENCH_DATA
// (default: "collector-bench" in the system temp folder), shared with query_bench; each run works
// on a copy in its own data folder, made once per process (a start that finds the schema current
// writes nothing, so the copy stays as it was).
// Run: build/bench/invoke_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/dataset.h"
#include "shell/paths.h"
#include "shell/texts.h"

extern char** environ;

namespace collector::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The folder to use as XDG_DATA_HOME and XDG_STATE_HOME for a collection of `days` days (0: an
// empty database), with the collection copied in as the application's live database.
fs::path home_for(int days) {
  static std::map<int, fs::path> homes;
  auto& home = homes[days];
  if (!home.empty()) return home;
  home = bench_data_folder() / ("invoke-" + std::to_string(days));
  fs::remove_all(home);
  const auto paths = shell::resolve_user_paths([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_HOME" || std::string_view(name) == "XDG_STATE_HOME") return home.string();
    return std::nullopt;
  });
  fs::create_directories(*paths.app_data_dir);
  const fs::path live = *paths.app_data_dir / shell::texts::kLiveDbFileName;
  if (days == 0) {
    if (auto state = open_live_database_file(live); !state) die(state.error().text);
  } else {
    DatasetOptions options;
    options.days = days;
    auto pristine = cached_live_database_file(options, "live-20x" + std::to_string(days) + ".db");
    if (!pristine) die(pristine.error().text);
    if (auto copied = restore_database_copy(*pristine, live); !copied) die(copied.error().text);
  }
  return home;
}

struct Run {
  std::vector<double> line_seconds;  // from the process start to the end of each answer line
  std::uint64_t answer_bytes = 0;    // the largest line's size
  long peak_rss_kb = 0;
};

// Starts the runner on `home`, sends `input`, reads its answer lines to the end.
Run run_invoke(const fs::path& home, const std::string& input) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_STATE_HOME=")) env_text.emplace_back(entry);
  }
  env_text.push_back("XDG_DATA_HOME=" + home.string());
  env_text.push_back("XDG_STATE_HOME=" + home.string());
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(COLLECTOR_INVOKE_PATH), nullptr};

  Run run;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, COLLECTOR_INVOKE_PATH, &actions, nullptr, argv, env.data()) != 0) die("cannot start the runner");
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  if (write(to_child[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) die("write");
  close(to_child[1]);

  std::vector<char> buffer(1 << 20);
  std::uint64_t line = 0;
  for (;;) {
    const ssize_t got = read(from_child[0], buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      ++line;
      if (buffer[static_cast<std::size_t>(i)] != '\n') continue;
      run.line_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      run.answer_bytes = std::max(run.answer_bytes, line);
      line = 0;
    }
  }
  close(from_child[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the runner failed");
  run.peak_rss_kb = usage.ru_maxrss;
  return run;
}

void BM_Startup(benchmark::State& bench) {
  const fs::path home = home_for(static_cast<int>(bench.range(0)));
  const std::string input = "{\"cmd\":\"get_log_enabled\"}\n{\"cmd\":\"get_device_table_rows\"}\n";
  (void)run_invoke(home, input);  // the first start creates the demo database and the log
  std::vector<double> table;
  for (auto _ : bench) {
    const Run run = run_invoke(home, input);
    if (run.line_seconds.size() != 2) {
      bench.SkipWithError("the runner did not answer twice");
      return;
    }
    bench.SetIterationTime(run.line_seconds[0]);
    table.push_back(run.line_seconds[1]);
  }
  std::sort(table.begin(), table.end());
  bench.counters["table_ms"] = table.empty() ? 0 : table[table.size() / 2] * 1000;
}
BENCHMARK(BM_Startup)->ArgName("days")->Arg(0)->Arg(90)->Arg(365)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void answer_memory(benchmark::State& bench, const std::string& request) {
  const fs::path home = home_for(static_cast<int>(bench.range(0)));
  // What the runner holds without a large answer: its code, SQLite's page cache, the threads.
  const Run idle = run_invoke(home, "{\"cmd\":\"get_log_enabled\"}\n");
  Run last;
  for (auto _ : bench) {
    last = run_invoke(home, request);
    bench.SetIterationTime(last.line_seconds.empty() ? 0 : last.line_seconds.back());
  }
  bench.counters["answer_mb"] = static_cast<double>(last.answer_bytes) / 1e6;
  bench.counters["peak_rss_mb"] = static_cast<double>(last.peak_rss_kb) * 1024 / 1e6;
  bench.counters["idle_rss_mb"] = static_cast<double>(idle.peak_rss_kb) * 1024 / 1e6;
  bench.counters["rss_over_answer"] =
      last.answer_bytes ? static_cast<double>(last.peak_rss_kb) * 1024 / static_cast<double>(last.answer_bytes) : 0;
}

void BM_AnswerMemory_ChartSeries(benchmark::State& bench) {
  answer_memory(bench, "{\"cmd\":\"get_live_chart_series\",\"args\":{\"deviceIds\":null}}\n");
}
void BM_AnswerMemory_MotionEvents(benchmark::State& bench) {
  answer_memory(bench, "{\"cmd\":\"get_live_motion_events\",\"args\":{\"deviceIds\":null,\"minLaps\":0}}\n");
}
BENCHMARK(BM_AnswerMemory_ChartSeries)->ArgName("days")->Arg(90)->Arg(365)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerMemory_MotionEvents)->ArgName("days")->Arg(90)->Arg(365)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace collector::bench

BENCHMARK_MAIN();
