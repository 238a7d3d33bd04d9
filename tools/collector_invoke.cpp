// collector-invoke: the core without a window, for tests, benchmarks and scripted checks.
//
// Runs the same setup as the application (folders from XDG_DATA_HOME and XDG_STATE_HOME), then
// reads JSON lines from standard input:
//   {"cmd": "name", "args": {...}}   one call; "args" may be left out (an empty object)
//   {"sleep_ms": N}                  waits N milliseconds (at most 600000), then answers null
// and prints JSON lines to standard output:
//   {"ok":true,"value":...} or {"ok":false,"error":"..."}   the one answer of each line
//   {"event":"name","payload":...}                          each event as it happens
// A synchronous call is answered before the next line is read; an asynchronous one is answered
// whenever its task ends. At end of input it waits for every pending answer and exits 0.
//
// The BLE backend is chosen like the application's: "--ble=bluez|sim", else COLLECTOR_BLE (with
// COLLECTOR_SIM_WORLD naming the simulated world), else bluez.
//
// Test flags for the online commands, which the application itself does not take:
//   --https-ca-file=PATH             trust this CA file instead of the system's bundle
//   --https-connect-to=HOST:PORT:ADDRESS:PORT
//                                    connect requests for HOST:PORT to ADDRESS:PORT (repeatable)
// With a connect-to line the proxy variables are ignored, so a test request stays on the machine;
// with the CA file alone they count, so a test can go through a local proxy.
//
// There is no person to answer a save dialog: with COLLECTOR_INVOKE_SAVE_PATH set, every save
// dialog chooses that path; without it (or when it is empty), every save is cancelled. Folders
// and addresses are opened with the desktop's default handler, as in the application.
//
// `exit_app` ends the runner as it ends the application: 250 ms later the main thread stops
// reading and the process exits with status 0, without waiting for pending answers.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app_update/process_spawn.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "net/https_client.h"
#include "platform/gio_opener.h"
#include "shell/ble_settings.h"
#include "shell/paths.h"
#include "shell/shell.h"

namespace {

using collector::Json;
using collector::Result;

class Printer {
 public:
  void line(const Json& value) { write(collector::dump_json(value) + "\n"); }

  // The answer is written once, straight into its line: a chart answer is hundreds of megabytes.
  void answer(Result<Json>&& result) { write(collector::answer_text(std::move(result), "\n").view()); }

 private:
  void write(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
};

class PrintingSink final : public collector::ports::EventSink {
 public:
  explicit PrintingSink(std::shared_ptr<Printer> printer) : printer_(std::move(printer)) {}
  void emit(std::string_view event, const Json& payload) override {
    Json out = Json::object();
    out["event"] = std::string(event);
    out["payload"] = payload;
    printer_->line(out);
  }

 private:
  std::shared_ptr<Printer> printer_;
};

class ScriptedSaveDialog final : public collector::ports::SaveDialog {
 public:
  std::optional<std::filesystem::path> choose_save_path(const collector::ports::SaveDialogRequest&) override {
    const char* path = std::getenv("COLLECTOR_INVOKE_SAVE_PATH");
    if (!path || !*path) return std::nullopt;
    return std::filesystem::path(path);
  }
};

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// Long enough for any scripted wait, short enough that a typo cannot hang a script for ever.
constexpr std::uint64_t kMaxSleepMs = 600'000;

struct SleepLine {
  std::chrono::milliseconds duration;
};
struct CallLine {
  std::string name;
  Json args;
};

// One request line, read strictly; every refusal is a text for the line's one answer.
Result<std::variant<SleepLine, CallLine>> read_request(const std::string& line) {
  constexpr std::string_view kPrefix = "invalid request line: ";
  auto parsed = collector::parse_json(line);
  if (!parsed) return collector::fail(std::string(kPrefix) + parsed.error().text);
  Json& request = *parsed;
  if (!request.is_object()) return collector::fail(std::string(kPrefix) + "expected a JSON object");
  const auto sleep = request.find("sleep_ms");
  const auto cmd = request.find("cmd");
  if (sleep != request.end()) {
    if (cmd != request.end()) return collector::fail(std::string(kPrefix) + "a line holds \"cmd\" or \"sleep_ms\", not both");
    if (!sleep->is_number_unsigned() || sleep->get<std::uint64_t>() > kMaxSleepMs) {
      return collector::fail(std::string(kPrefix) + "\"sleep_ms\" must be a whole number from 0 to " +
                             std::to_string(kMaxSleepMs));
    }
    return SleepLine{std::chrono::milliseconds(sleep->get<std::uint64_t>())};
  }
  if (cmd == request.end() || !cmd->is_string()) return collector::fail(std::string(kPrefix) + "\"cmd\" must be a string");
  CallLine call{std::move(cmd->get_ref<std::string&>()), Json::object()};
  // Moved, not copied: the arguments may be large.
  if (const auto args = request.find("args"); args != request.end()) call.args = std::move(*args);
  return call;
}

// The main thread's loop: the lines of standard input, read on a thread of their own, or a quit
// request from `exit_app`, whichever comes first.
class MainLoop {
 public:
  void start_reading() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
      std::lock_guard lock(mutex_);
      input_ended_ = true;
      changed_.notify_all();
    }).detach();
  }

  void quit(int status) {
    std::lock_guard lock(mutex_);
    if (!quit_status_) quit_status_ = status;
    changed_.notify_all();
  }

  // The next line; none at end of input.
  std::optional<std::string> next_line() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return quit_status_ || !lines_.empty() || input_ended_; });
    if (quit_status_) leave(*quit_status_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  // Waits for `ready` (call wake() once it is) or `delay`, unless a quit request comes first.
  void wait_for(std::future<void>& ready) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return quit_status_ || ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (quit_status_) leave(*quit_status_);
  }
  void sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, delay, [this] { return quit_status_.has_value(); });
    if (quit_status_) leave(*quit_status_);
  }
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  // Like the window app once its window is gone: background tasks may still hold states (and
  // SQLite may be mid-transaction, which its journal undoes), so no destructor runs; the helpers
  // they started (a signature check) are ended.
  // Only the output streams are flushed: the reader thread holds standard input's lock while it
  // waits for the next line.
  [[noreturn]] static void leave(int status) {
    collector::app_update::end_helper_processes();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool input_ended_ = false;
  std::optional<int> quit_status_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace collector::shell;
  collector::init_file_writes();  // before any thread
  collector::net::global_init();
  auto printer = std::make_shared<Printer>();

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto ble_settings = read_ble_settings(args);
  if (!ble_settings) fatal(ble_settings.error().text);

  ShellOptions options;
  options.paths = resolve_user_paths();
  options.ble = std::move(*ble_settings);
  options.services.events = std::make_shared<PrintingSink>(printer);
  options.services.dialog = std::make_shared<ScriptedSaveDialog>();
  options.services.opener = std::make_shared<collector::platform::GioOpener>();
  auto loop = std::make_shared<MainLoop>();
  options.services.quit = [loop](int status) { loop->quit(status); };
  auto shell = Shell::build(std::move(options));
  if (auto transport = collector::net::transport_from_test_flags(args)) {
    shell->app()->states().manage(std::make_shared<collector::net::TransportOverride>(std::move(*transport)));
  }
  shell->setup();

  loop->start_reading();
  while (auto next = loop->next_line()) {
    const std::string& line = *next;
    if (is_blank(line)) continue;
    auto request = read_request(line);
    if (!request) {
      printer->answer(collector::fail(std::move(request).error()));
      continue;
    }
    if (const auto* sleep = std::get_if<SleepLine>(&*request)) {
      loop->sleep(sleep->duration);
      printer->answer(Json(nullptr));
      continue;
    }
    auto& [name, args] = std::get<CallLine>(*request);

    const auto* command = shell->commands().find(name);
    const bool wait = command && command->kind == Command::Kind::kSync;
    auto answered = std::make_shared<std::promise<void>>();
    auto done = answered->get_future();
    shell->invoke(name, std::move(args), [printer, answered, loop](Result<Json> result) {
      printer->answer(std::move(result));
      answered->set_value();
      loop->wake();
    });
    if (wait) loop->wait_for(done);
  }
  std::promise<void> idle;
  auto all_answered = idle.get_future();
  std::thread waiter([&shell, &idle, loop] {
    shell->wait_until_idle();
    idle.set_value();
    loop->wake();
  });
  loop->wait_for(all_answered);
  waiter.join();
  collector::app_update::end_helper_processes();
  return 0;
}
