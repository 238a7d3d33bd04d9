#include "desktop/run.h"

#include <gtk/gtk.h>
#include <time.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app_update/process_spawn.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "net/https_client.h"
#include "platform/app_context.h"
#include "platform/gio_opener.h"
#include "platform/gtk_save_dialog.h"
#include "platform/web_window.h"
#include "shell/ble_settings.h"
#include "shell/paths.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "shop_product/shop_url.h"

namespace collector::desktop {
namespace {

// The test hooks of automation mode: the end-to-end tests push an event through the same path the
// core's own events take (application handle -> bridge -> page listeners), and wait for the window
// to refuse a navigation rather than for a fixed time.
constexpr std::string_view kAutomationEmitCommand = "automation_emit_event";
constexpr std::string_view kAutomationRefusedNavigations = "automation_refused_navigations";

struct Options {
  bool automation = false;
  std::vector<std::string_view> ble_args;    // "--ble=…"
  std::vector<std::string_view> https_args;  // the online test flags, automation mode only
};

Options parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg.starts_with(ble::central::kBleBackendFlag)) {
      options.ble_args.push_back(arg);
    } else if (arg.starts_with(net::kCaFileFlag) || arg.starts_with(net::kConnectToFlag)) {
      options.https_args.push_back(arg);
    } else {
      std::fprintf(stderr, "collector: unknown argument '%s'\nusage: collector [--automation] [--ble=bluez|sim]\n",
                   argv[i]);
      std::exit(2);
    }
  }
  // Whom the online services trust is not for a user's command line to change.
  if (!options.https_args.empty() && !options.automation) {
    std::fprintf(stderr, "collector: %.*s and %.*s are test flags: they need --automation\n",
                 static_cast<int>(net::kCaFileFlag.size()), net::kCaFileFlag.data(),
                 static_cast<int>(net::kConnectToFlag.size()), net::kConnectToFlag.data());
    std::exit(2);
  }
  return options;
}

// Milliseconds since the process started, from the kernel's record of the start (10 ms steps).
long long ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command name; the start time is field 22, the 20th after ')'.
  std::size_t pos = close + 2;
  for (int field = 3; field < 22 && pos != std::string::npos; ++field) {
    pos = text.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return -1;
  unsigned long long ticks = 0;
  std::from_chars(text.data() + pos, text.data() + text.size(), ticks);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long hz = sysconf(_SC_CLK_TCK);
  return (static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000) -
         static_cast<long long>(ticks * 1000 / static_cast<unsigned long long>(hz));
}

void trace_startup(std::string_view what) {
  if (!std::getenv("COLLECTOR_STARTUP_TRACE")) return;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, ms_since_process_start()).ptr;
  std::fprintf(stderr, "startup: %.*s after %.*s ms\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(end - digits), digits);
}

// Window "main" as the core sees it, from any thread.
class WindowForCore final : public shell::MainWindow {
 public:
  explicit WindowForCore(std::shared_ptr<platform::GtkLane> lane) : lane_(std::move(lane)) {}
  void attach(platform::WebWindow* window) { window_ = window; }
  void set_title(const std::string& title) override {
    lane_->post([this, title] {
      if (window_) window_->set_title(title);
    });
  }
  void destroy() override {
    if (window_) window_->close();
  }

 private:
  std::shared_ptr<platform::GtkLane> lane_;
  platform::WebWindow* window_ = nullptr;  // set on the GTK thread before anything else uses it
};

// The core's events, delivered to the page's listeners.
class PageEvents final : public ports::EventSink {
 public:
  void attach(platform::WebWindow* window) { window_ = window; }
  // Any thread; events before the window exists are dropped.
  void emit(std::string_view event, const Json& payload) override {
    if (auto* window = window_.load()) window->emit(std::string(event), dump_json(payload));
  }

 private:
  std::atomic<platform::WebWindow*> window_{nullptr};
};

// The page's calls, dispatched by the shell.
class ShellCommands final : public platform::CommandHandler {
 public:
  ShellCommands(shell::Shell& shell, bool automation) : shell_(shell), automation_(automation) {}
  void attach(platform::WebWindow* window) { window_ = window; }

  void handle(std::string command, Json args, platform::CommandAnswer answer) override {
    if (automation_ && command == kAutomationRefusedNavigations) {
      answer(Json(window_ ? window_->refused_navigations() : 0));
      return;
    }
    if (automation_ && command == kAutomationEmitCommand) {
      const auto event = args.find("event");
      if (event == args.end() || !event->is_string()) {
        answer(fail("automation_emit_event needs a text \"event\""));
        return;
      }
      const auto payload = args.find("payload");
      shell_.app()->emit(event->get<std::string>(), payload == args.end() ? Json(nullptr) : *payload);
      answer(Json(nullptr));
      return;
    }
    shell_.invoke(command, std::move(args), [answer = std::move(answer)](Result<Json> result) {
      answer(std::move(result));
    });
  }

 private:
  shell::Shell& shell_;
  bool automation_;
  platform::WebWindow* window_ = nullptr;
};

}  // namespace

void run(int argc, char** argv) {
  init_file_writes();  // before GTK or anything else starts a thread
  trace_startup("main entered");
  net::global_init();  // before GTK or anything else can start a thread
  // Neither the window nor the page's web process draws through OpenGL (the page is painted on the
  // CPU), yet GDK starts the GL driver when it opens the display, to pick its visuals: more than a
  // tenth of a second of the start in each of the two processes. GDK reads this switch once, when
  // it opens the display; the web process inherits it, and it is taken out again once the web
  // process runs (its first request), so that programs started later do not inherit it.
  const bool gdk_gl_set_here = g_getenv("GDK_GL") == nullptr;
  if (gdk_gl_set_here) g_setenv("GDK_GL", "disable", TRUE);
  // The script engine's last optimising tier cost the web process memory and bought the page no
  // speed: with the Chart tab redrawn every 2 s the process grew to 361 MiB before it levelled at
  // 300 with the tier, and stayed between 233 and 248 MiB without it; at a tick a minute it
  // settles lower without it too, and a year's chart draws as fast. The engine reads the switch
  // when it starts; the web process inherits it, and it is taken out with GDK_GL below.
  const bool jsc_ftl_set_here = g_getenv("JSC_useFTLJIT") == nullptr;
  if (jsc_ftl_set_here) g_setenv("JSC_useFTLJIT", "0", TRUE);
  if (!gtk_init_check(&argc, &argv)) shell::fatal("cannot open the display: GTK failed to initialise");
  trace_startup("gtk ready");
  const Options options = parse_arguments(argc, argv);
  if (!options.automation) {
    // WebKit opens its remote-control port whenever this is set; only --automation may open it.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  // Everything below lives until the process ends.
  auto lane = platform::GtkLane::create();
  auto window_for_core = new WindowForCore(lane);
  auto events = std::make_shared<PageEvents>();
  platform::WebWindow* web_window = nullptr;
  auto dialog = std::make_shared<platform::GtkSaveDialog>(
      lane, [&web_window] { return web_window ? web_window->gtk_window() : nullptr; });

  auto ble_settings = shell::read_ble_settings(options.ble_args);
  if (!ble_settings) shell::fatal(ble_settings.error().text);

  const shell::AppPaths paths = shell::resolve_user_paths();
  shell::ShellOptions shell_options;
  shell_options.paths = paths;
  shell_options.ble = std::move(*ble_settings);
  shell_options.services.events = events;
  shell_options.services.dialog = dialog;
  shell_options.services.opener = std::make_shared<platform::GioOpener>();
  shell_options.services.window = window_for_core;
  shell::Shell* shell = shell::Shell::build(std::move(shell_options)).release();
  trace_startup("shell built");
  if (auto transport = net::transport_from_test_flags(options.https_args)) {
    shell->app()->states().manage(std::make_shared<net::TransportOverride>(std::move(*transport)));
  }

  // The setup hook opens the databases (after an update, a migration may read every sample) and
  // the Bluetooth link. It runs beside the start of the window and its web process, not before
  // them, and off the GTK thread, which has to stay free to serve the page and draw the window;
  // the page's calls wait at the gate until it is done.
  std::thread([shell, lane, &web_window] {
    trace_startup("setup started");
    shell->setup();
    trace_startup("setup done");
    // The window exists by the time the GTK loop runs this (run() never returns).
    lane->post([&web_window] { web_window->open_command_gate(); });
  }).detach();

  const platform::AppContext context =
      platform::build_context_on_thread(platform::generated_context, platform::embedded_page_assets());
  g_set_application_name(context.config.product_name.c_str());
  trace_startup("context built");

  platform::WebWindowOptions window_options;
  window_options.lane = lane;
  window_options.automation = options.automation;
  // The only pop-ups the app has come from the framed shop page (a purchase link): they reach the
  // browser under the same address rule as the page's own purchase command; any other address
  // a framed page asks for is not opened.
  window_options.open_external = [shell](const std::string& uri) {
    if (ports::Opener* opener = shell->app()->opener()) {
      if (auto opened = shop_product::open_shop_url_in_browser(uri, *opener); !opened) {
        std::fprintf(stderr, "collector: cannot open %s: %s\n", uri.c_str(), opened.error().text.c_str());
      }
    }
  };
  window_options.on_startup_step = [gdk_gl_set_here, jsc_ftl_set_here](std::string_view step) {
    trace_startup(step);
    if (step != "page requested") return;
    if (gdk_gl_set_here) g_unsetenv("GDK_GL");
    if (jsc_ftl_set_here) g_unsetenv("JSC_useFTLJIT");
  };
  if (paths.app_data_dir && paths.local_data_dir) {
    window_options.website_data_dir = *paths.app_data_dir / "webkit";
    window_options.website_cache_dir = *paths.local_data_dir / "webkit-cache";
  }
  auto commands = std::make_shared<ShellCommands>(*shell, options.automation);
  web_window = platform::WebWindow::create(context, commands, std::move(window_options)).release();
  commands->attach(web_window);
  window_for_core->attach(web_window);
  events->attach(web_window);
  web_window->load_page();
  trace_startup("window shown");

  gtk_main();

  // Window "main" is gone. Background tasks may still hold states; nothing needs them now. The
  // helpers they started (a signature check) go with the application.
  app_update::end_helper_processes();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace collector::desktop
