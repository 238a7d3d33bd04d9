#pragma once
// Window "main": a GTK window holding one WebKit view that shows the embedded page from
// app://localhost/ and carries the page bridge. Create it on the GTK thread after gtk_init.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/app_context.h"
#include "platform/gtk_lane.h"
#include "platform/page_bridge.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace collector::platform {

// Answers one page call. Copyable; call it once, from any thread. A call whose answer is dropped
// without being called is rejected, so the page never waits forever.
using CommandAnswer = std::function<void(Result<Json>)>;

// Where the page's calls go.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Called on the GTK thread, in arrival order.
  virtual void handle(std::string command, Json args, CommandAnswer answer) = 0;
};

struct WebWindowOptions {
  // The queue to the GTK thread that answers and events take; one of its own when null. Share it
  // with everything else that posts to the GTK thread, so that all of it keeps one order.
  std::shared_ptr<GtkLane> lane;
  // Lets WebKitWebDriver drive the view (the driver's control port), and lets the view's close
  // request (the driver's "close window", also the page's window.close()) destroy the window. Off
  // unless asked for.
  bool automation = false;
  // Opens an http(s) address in the system browser: a pop-up the user asked for (a link with a
  // target of its own, window.open) never opens a window here. The owner decides which addresses.
  std::function<void(const std::string& uri)> open_external;
  // The start-up trace: called on the GTK thread with the name of each step of the first page
  // load the first time it happens (the web process starting, the page requested and served, the
  // load committed and finished, the first call received, the first answer handed to the page).
  std::function<void(std::string_view step)> on_startup_step;
  // Where WebKit keeps the page's storage and its caches: folders of the application's own. When
  // either is empty, nothing is kept on disk.
  std::filesystem::path website_data_dir;
  std::filesystem::path website_cache_dir;
};

class WebWindow {
 public:
  static std::unique_ptr<WebWindow> create(const AppContext& context, std::shared_ptr<CommandHandler> handler,
                                           WebWindowOptions options);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // GTK thread. Starts loading the page of window "main".
  void load_page();
  // GTK thread. How many navigations and downloads have been refused so far (tests wait for a
  // refusal).
  int refused_navigations() const;
  // GTK thread. Until this is called, page calls wait in arrival order; then they are handed on.
  void open_command_gate();
  // GTK thread.
  void set_title(const std::string& title);
  // Any thread. Destroys the window, which ends the main loop.
  void close();
  // Any thread. Delivers an event to the page's listeners; `payload_json` is JSON text.
  void emit(std::string event, std::string payload_json);

  GtkWindow* gtk_window() const;
  WebKitWebView* view() const;

  struct State;

 private:
  explicit WebWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace collector::platform
