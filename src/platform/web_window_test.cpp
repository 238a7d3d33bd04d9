// Window "main" on a real display (CTest runs it under xvfb-run): what the page's own requests to
// the window can do.
#include "platform/web_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_context.h"
#include "platform/assets.h"

namespace collector::platform {
namespace {

class NoCommands final : public CommandHandler {
 public:
  void handle(std::string, Json, CommandAnswer answer) override { answer(fail("no core in this test")); }
};

struct Seen {
  WebWindow* window = nullptr;
  bool loaded = false;
  bool close_requested = false;
  bool window_left = false;  // the window still stood when the request had been handled
};

TEST(WebWindow, ThePageCannotCloseTheWindowOfAnUndrivenApp) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const AppContext context = build_context_on_thread(generated_context, embedded_page_assets());
  auto window = WebWindow::create(context, std::make_shared<NoCommands>(), WebWindowOptions{});
  Seen seen{window.get()};
  g_signal_connect(window->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Seen*>(data)->loaded = true;
                   }),
                   &seen);
  // Connected after the window's own handling, so it runs once that is done.
  g_signal_connect(window->view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto& seen = *static_cast<Seen*>(data);
                     seen.close_requested = true;
                     seen.window_left = seen.window->gtk_window() != nullptr;
                   }),
                   &seen);
  window->load_page();

  const auto run_until = [](const bool& flag) {
    const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (!flag && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
  };
  run_until(seen.loaded);
  ASSERT_TRUE(seen.loaded);
  // The page's own window.close() (a framed page's top.close() asks the same).
  webkit_web_view_evaluate_javascript(window->view(), "window.close()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  run_until(seen.close_requested);
  ASSERT_TRUE(seen.close_requested);
  EXPECT_TRUE(seen.window_left);
  EXPECT_NE(window->gtk_window(), nullptr);
}

}  // namespace
}  // namespace collector::platform
