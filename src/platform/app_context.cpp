/*
 * Assembles the application context from build-time macros and literals, on a thread of its own if
 * asked. generated_context fills the settings, parses the version string into numbers and attaches
 * the icon drawn at compile time and the caller's asset table. build_context_on_thread lends the
 * thread a job on its own stack, joins it and moves the result out, so the job needs no lock. A
 * malformed version is a returned error in the parser, an exception in generated_context and the
 * end of the process on the thread.
 */
#include "platform/app_context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace collector::platform {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// _Exit runs no destructors or exit handlers, so either thread can call this while the other still
// exists. The flush comes first because _Exit need not write out buffered text.
[[noreturn]] void die(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// A turning wheel: a teal disc with a light rim and hub on a transparent background.
constexpr WindowIconPixels draw_window_icon() {
  WindowIconPixels pixels{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      // Twice the distance from the centre (15.5, 15.5), so the arithmetic stays integral.
      const int dx = 2 * x - 31;
      const int dy = 2 * y - 31;
      const int d2 = dx * dx + dy * dy;  // (2r)^2
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      // Both sides are doubled, so 30 means a radius of 15 pixels. Pixel (16, 1) has dx 1 and dy
      // -29, gives 842 and lies within 900; corner (0, 0) gives 1922 and stays transparent.
      if (d2 <= 30 * 30) {
        r = 0x0f, g = 0x76, b = 0x6e, a = 0xff;
        const bool rim = d2 >= 20 * 20 && d2 <= 24 * 24;
        const bool hub = d2 <= 6 * 6;
        // Doubled offsets are odd, so -1 and 1 are the two middle columns or rows, 15 and 16.
        const bool spoke = (dx >= -1 && dx <= 1) || (dy >= -1 && dy <= 1);
        if (rim || hub || (spoke && d2 <= 22 * 22)) r = 0xcc, g = 0xfb, b = 0xf1;
      }
      const int i = (y * kWindowIconSize + x) * 4;
      pixels[i] = r, pixels[i + 1] = g, pixels[i + 2] = b, pixels[i + 3] = a;
    }
  }
  return pixels;
}

constexpr WindowIconPixels kWindowIcon = draw_window_icon();

// The pointers stay valid because build_context_on_thread joins the thread before it returns.
struct ContextJob {
  const ContextBuilder* builder;
  const EmbeddedAssetTable* assets;
  std::optional<AppContext> result;
};

// An exception that left a thread's start function would end the process without this text, so it
// is caught here.
void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result = (*job->builder)(*job->assets);
  } catch (const std::exception& e) {
    die(std::string("the generated application context panicked during its creation: ") + e.what());
  } catch (...) {
    die("the generated application context panicked during its creation");
  }
  return nullptr;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail("invalid version: " + std::string(text));
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return fail("invalid version: " + std::string(text));
    const char* start = p;
    // from_chars would take a minus sign, so the digit check above has to come first. A number too
    // large for int comes back as an error code.
    const auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // A lone 0 has length one and passes; "01" has length two and is refused.
    if (ec != std::errc() || (next - start > 1 && *start == '0')) {
      return fail("invalid version: " + std::string(text));
    }
    p = next;
  }
  if (p != end) return fail("invalid version: " + std::string(text));
  return version;
}

const WindowSettings& AppContext::main_window() const {
  for (const auto& window : config.windows) {
    if (window.label == "main") return window;
  }
  throw std::logic_error("the application context has no window \"main\"");
}

AppContext generated_context(const EmbeddedAssetTable& assets) {
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = COLLECTOR_PRODUCT_NAME;
  config.version = COLLECTOR_VERSION;
  config.identifier = COLLECTOR_APP_ID;
  config.frontend_dist = "../dist";
  config.security_policy = std::nullopt;

  WindowSettings main;
  main.label = "main";
  main.page = "index.html";
  main.title = COLLECTOR_PRODUCT_NAME;
  main.width = 1480;
  main.height = 720;
  main.min_width = 1400;
  main.min_height = 640;
  main.developer_tools = false;
  config.windows.push_back(std::move(main));

  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  auto version = parse_semantic_version(config.version);
  if (!version) throw std::runtime_error(version.error().text);
  config.semantic_version = *version;

  context.package = {COLLECTOR_PRODUCT_NAME, COLLECTOR_VERSION, COLLECTOR_PRODUCT_NAME};
  // Icon and asset table are only pointed to: copies of the context share them, and the caller's
  // table must outlive them all.
  context.window_icon = &kWindowIcon;
  context.assets = &assets;
  return context;
}

AppContext build_context_on_thread(const ContextBuilder& builder, const EmbeddedAssetTable& assets) {
  ContextJob job{&builder, &assets, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0) {
    die("unable to create thread with 8MiB stack");
  }
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) die("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    die(std::string("failed to join the application context thread: ") + std::strerror(joined));
  }
  // The join has ended the thread, so its write to result is visible here without further locking.
  if (!job.result) die("the generated application context panicked during its creation");
  return std::move(*job.result);
}

}  // namespace collector::platform
