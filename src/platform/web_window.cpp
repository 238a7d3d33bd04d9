#include "platform/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <bitset>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "platform/gtk_lane.h"
#include "platform/user_folders.h"

namespace collector::platform {

struct WebWindow::State {
  std::shared_ptr<GtkLane> lane;
  std::shared_ptr<CommandHandler> handler;
  WebWindowOptions options;
  std::string token;
  std::string page_uri;
  const EmbeddedAssetTable* assets = nullptr;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool gate_open = false;
  // Set when the core loads the page or the page reloads itself; the next top-level response
  // takes it. Any other top-level load is refused.
  bool top_load_expected = false;
  int refused_navigations = 0;
  std::deque<std::pair<BridgeCall, CommandAnswer>> waiting;
  std::bitset<8> steps_seen;  // start-up steps already reported
};

namespace {

using State = WebWindow::State;

enum class StartupStep { kWebProcess, kPageRequested, kPageServed, kCommitted, kLoaded, kFirstCall, kFirstAnswer };

// Reports a step of the first page load once, on the GTK thread.
void startup_step(State& state, StartupStep step) {
  const auto bit = static_cast<std::size_t>(step);
  if (!state.options.on_startup_step || state.steps_seen.test(bit)) return;
  state.steps_seen.set(bit);
  static constexpr std::string_view kNames[] = {"web process starting", "page requested", "page served",
                                                "page load committed", "page load finished",
                                                "first command received", "first command answered"};
  state.options.on_startup_step(kNames[bit]);
}

// One page call's way back. The WebKit reply must be used and released on the GTK thread; the
// answer may come from any thread, or never (then the destructor rejects the call).
class PendingReply {
 public:
  PendingReply(std::shared_ptr<State> state, WebKitScriptMessageReply* reply, JSCContext* context)
      : state_(std::move(state)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_.exchange(true)) send(bridge_reply(fail("the command ended without an answer")));
  }

  void answer(Result<Json>&& result) {
    if (answered_.exchange(true)) return;
    send(bridge_reply(std::move(result)));
  }

 private:
  void send(JsonText text) {
    auto state = state_;
    auto* reply = reply_;
    auto* context = context_;
    state->lane->post([state, reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      startup_step(*state, StartupStep::kFirstAnswer);
    });
  }

  std::shared_ptr<State> state_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

void reply_now(WebKitScriptMessageReply* reply, JSCContext* context, Result<Json>&& result) {
  const JsonText text = bridge_reply(std::move(result));
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void dispatch(State& state, BridgeCall call, CommandAnswer answer) {
  try {
    state.handler->handle(std::move(call.command), std::move(call.args), std::move(answer));
  } catch (const std::exception& e) {
    // The handler answers its own failures; this only keeps a fault out of the GTK loop. The
    // answer it was given rejects the call when it goes away unanswered.
    std::fprintf(stderr, "[bridge] command handler failed: %s\n", e.what());
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  JSCContext* context = jsc_value_get_context(value);
  if (!state->view) {
    reply_now(reply, context, fail("bridge message refused: the window is closed"));
    return TRUE;
  }
  const char* top_uri = webkit_web_view_get_uri(state->view);
  if (!jsc_value_is_string(value)) {
    reply_now(reply, context, fail("bridge message refused: not a bridge message"));
    return TRUE;
  }
  g_autofree char* raw = jsc_value_to_string(value);
  auto call = accept_bridge_message(raw ? raw : "", state->token, top_uri ? top_uri : "", state->page_uri);
  if (!call) {
    reply_now(reply, context, fail(call.error()));
    return TRUE;
  }
  startup_step(*state, StartupStep::kFirstCall);
  auto pending = std::make_shared<PendingReply>(state, reply, context);
  CommandAnswer answer = [pending](Result<Json> result) { pending->answer(std::move(result)); };
  if (!state->gate_open) {
    state->waiting.emplace_back(std::move(*call), std::move(answer));
    return TRUE;
  }
  dispatch(*state, std::move(*call), std::move(answer));
  return TRUE;
}

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  static constexpr char kBody[] = "";
  GInputStream* stream = g_memory_input_stream_new_from_data(kBody, 0, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  const auto* assets = state->assets;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !path || !is_app_origin_uri(uri)) {
    finish_with_status(request, 404, "Not Found");
    return;
  }
  const bool page = is_page_uri(uri, state->page_uri);
  if (page) startup_step(*state, StartupStep::kPageRequested);
  auto asset = load_asset(*assets, path);
  if (!asset) {
    if (asset.error() == AssetError::not_found) {
      finish_with_status(request, 404, "Not Found");
    } else {
      finish_with_status(request, 500, "Internal Server Error");
    }
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
  if (page) startup_step(*state, StartupStep::kPageServed);
}

bool is_web_address(const char* uri) {
  return uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
}

// Keeps the top document on the page itself. WebKit does not say which frame a navigation action
// is for, or which frame started it, and frames may show web pages (the Buy tab frames the shop), so:
//  - a navigation to the app origin or to a web address is let through at first, one to any other
//    scheme (about:, data:, file:, javascript:, ...) is refused;
//  - what reaches the top frame is decided when its response arrives: only the page itself, and
//    only when the core loaded it or the page reloaded itself (a framed page can set
//    top.location, but cannot call top.location.reload()); anything else (another app address,
//    which would blank the window or put the bridge on another document, or a web address) is
//    refused, and its failure never replaces the page with an error page (on_load_failed);
//  - a new window is never opened; one the user asked for goes to the system browser.
// The URI WebKit reports for the view changes only when a load commits, so the bridge's origin
// check holds throughout.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  const auto refuse = [&] {
    ++state->refused_navigations;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  };
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_uri(uri, state->page_uri) &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
        state->top_load_expected = true;
      }
      // The page's own object URLs are let through for the downloads it starts (the fallback CSV);
      // shown in the top frame, such a response is refused like any other (below).
      if (uri && (is_app_origin_uri(uri) || is_web_address(uri) || is_app_blob_uri(uri))) return FALSE;
      return refuse();
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action) && state->options.open_external) {
        state->options.open_external(uri);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const bool expected = std::exchange(state->top_load_expected, false);
      if (uri && expected && is_page_uri(uri, state->page_uri)) return FALSE;
      return refuse();
    }
    default:
      return FALSE;
  }
}

// A refused or unreachable top-level address would otherwise show WebKit's error page in place of
// the app; the app's own page keeps WebKit's handling.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return uri && !is_app_origin_uri(uri) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) startup_step(*state, StartupStep::kCommitted);
  if (event == WEBKIT_LOAD_FINISHED) startup_step(*state, StartupStep::kLoaded);
}

// Hands an event to the page's listeners on the GTK thread, after everything posted before it.
void emit_to_page(const std::shared_ptr<State>& state, std::string event, std::string payload) {
  state->lane->post([state, event = std::move(event), payload = std::move(payload)] {
    if (!state->view) return;
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
      return;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // WebKit reads the arguments but does not take the floating reference: handed over floating,
    // every event's arguments stayed allocated (the window's process grew about 0.4 MiB a minute
    // with three counters advertising).
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(state->view, kEmitEventScript, -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
  });
}

// A download of the page's own (an object URL it made: the fallback CSV) is saved in the user's
// download folder under the name the page suggests, never over a file that is there; any other
// download (a framed web page's link or attachment) is cancelled before it writes anything.
// The page has told the user the file is on its way, so a file that cannot be written is
// reported to it (event "download-failed": the path tried and the cause), not only logged.
struct PageDownload {
  std::weak_ptr<State> state;
  std::filesystem::path file;  // reserved for it, empty until then
};

void report_download_failure(const PageDownload& page_download, const std::filesystem::path& path,
                             const std::string& cause) {
  std::fprintf(stderr, "[download] %s not saved: %s\n", path.c_str(), cause.c_str());
  if (auto state = page_download.state.lock()) {
    emit_to_page(state, "download-failed", dump_json(Json{{"path", path.string()}, {"error", cause}}));
  }
}

gboolean on_download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& page_download = *static_cast<PageDownload*>(data);
  const std::filesystem::path folder = downloads_folder();
  const std::string name = download_file_name(suggested ? suggested : "");
  auto file = reserve_download_file(folder, name);
  if (!file) {
    // Cancelling fails the download, which says nothing more: no file was reserved.
    report_download_failure(page_download, folder / name, file.error().text);
    webkit_download_cancel(download);
    return TRUE;
  }
  page_download.file = std::move(*file);
  g_autofree char* uri = g_filename_to_uri(page_download.file.c_str(), nullptr, nullptr);
  // The empty file was made for this download just now; it may replace it, nothing else.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& page_download = *static_cast<PageDownload*>(data);
  if (page_download.file.empty()) return;
  // A partial file would pass for the whole table.
  std::error_code ignored;
  std::filesystem::remove(page_download.file, ignored);
  report_download_failure(page_download, page_download.file,
                          error && error->message ? error->message : "the download failed");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* top_uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  const bool from_page = state->view && webkit_download_get_web_view(download) == state->view && uri &&
                         is_app_blob_uri(uri) && top_uri && is_page_uri(top_uri, state->page_uri);
  if (!from_page) {
    ++state->refused_navigations;
    webkit_download_cancel(download);
    return;
  }
  auto* page_download = new PageDownload{state, {}};
  g_object_set_data_full(G_OBJECT(download), "collector-page-download", page_download,
                         [](gpointer p) { delete static_cast<PageDownload*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_decide_destination), page_download);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), page_download);
}

void on_initialize_web_extensions(WebKitWebContext*, gpointer data) {
  startup_step(**static_cast<std::shared_ptr<State>*>(data), StartupStep::kWebProcess);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  state->window = nullptr;
  state->view = nullptr;
  gtk_main_quit();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  return state->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, COLLECTOR_PRODUCT_NAME);
  webkit_application_info_set_version(info, COLLECTOR_VERSION_MAJOR, COLLECTOR_VERSION_MINOR, COLLECTOR_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void set_window_icon(GtkWindow* window, const WindowIconPixels& pixels) {
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                             kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// Signal data: a heap copy of the shared state, released with the object it is connected to.
gpointer state_ref(const std::shared_ptr<State>& state) { return new std::shared_ptr<State>(state); }
void state_unref(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }
void state_release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

}  // namespace

std::unique_ptr<WebWindow> WebWindow::create(const AppContext& context, std::shared_ptr<CommandHandler> handler,
                                             WebWindowOptions options) {
  const WindowSettings& settings = context.main_window();
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->options = std::move(options);
  state->lane = state->options.lane ? state->options.lane : GtkLane::create();
  state->token = new_bridge_token();
  state->page_uri = std::string(kAppOrigin) + "/" + settings.page;
  state->assets = context.assets;

  // The page's storage and WebKit's caches stay in the application's own folders; without them,
  // nothing is kept on disk.
  WebKitWebsiteDataManager* data_manager =
      state->options.website_data_dir.empty() || state->options.website_cache_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", state->options.website_data_dir.c_str(),
                                            "base-cache-directory", state->options.website_cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(web_context, "app", on_app_scheme, state_ref(state), state_release);
  if (state->options.on_startup_step) {
    g_signal_connect_data(web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                          state_ref(state), state_unref, GConnectFlags(0));
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  g_signal_connect_data(web_context, "download-started", G_CALLBACK(on_download_started), state_ref(state),
                        state_unref, GConnectFlags(0));
  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect_data(web_context, "automation-started", G_CALLBACK(on_automation_started), state_ref(state),
                          state_unref, GConnectFlags(0));
  }

  state->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, kBridgeHandlerName, nullptr);
  g_signal_connect_data(state->content, "script-message-with-reply-received::collector", G_CALLBACK(on_script_message),
                        state_ref(state), state_unref, GConnectFlags(0));
  const std::string script = bridge_script(state->token, context.package.version);
  const std::string page_pattern = state->page_uri + "*";
  const char* const allow[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(state->content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, settings.developer_tools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // The page is a table and a few canvases, drawn all day long. Composited through OpenGL, the
  // web process holds about 150 MiB more, starts a GL driver before it can show anything (about
  // a tenth of a second of the start-up) and draws a day's chart slower where the driver renders
  // on the CPU; painting it on the CPU costs nothing the page needs.
  webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", web_settings,
                                             "user-content-manager", state->content, "is-controlled-by-automation",
                                             state->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(web_settings);
  g_object_unref(web_context);
  g_signal_connect_data(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state_ref(state), state_unref,
                        GConnectFlags(0));
  g_signal_connect(state->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  if (state->options.on_startup_step) {
    g_signal_connect_data(state->view, "load-changed", G_CALLBACK(on_load_changed), state_ref(state), state_unref,
                          GConnectFlags(0));
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(settings.min_width);
  hints.min_height = static_cast<int>(settings.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorated ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), settings.closable ? TRUE : FALSE);
  if (context.window_icon) set_window_icon(GTK_WINDOW(window), *context.window_icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), state_ref(state), state_unref, GConnectFlags(0));
  // The view asks to close for the page's window.close() (and a framed page's top.close()) as for
  // WebDriver's "close window", and cannot tell them apart; the page ends the application through
  // exit_app only, so only a driven window follows the request.
  if (state->options.automation) g_signal_connect_swapped(state->view, "close", G_CALLBACK(gtk_widget_destroy), window);
  if (settings.visible) gtk_widget_show_all(window);
  if (settings.focused) gtk_window_present(GTK_WINDOW(window));

  return std::unique_ptr<WebWindow>(new WebWindow(std::move(state)));
}

WebWindow::~WebWindow() = default;

void WebWindow::load_page() {
  if (!state_->view) return;
  state_->top_load_expected = true;
  webkit_web_view_load_uri(state_->view, state_->page_uri.c_str());
}

int WebWindow::refused_navigations() const { return state_->refused_navigations; }

void WebWindow::open_command_gate() {
  if (state_->gate_open) return;
  state_->gate_open = true;
  while (!state_->waiting.empty()) {
    auto [call, answer] = std::move(state_->waiting.front());
    state_->waiting.pop_front();
    dispatch(*state_, std::move(call), std::move(answer));
  }
}

void WebWindow::set_title(const std::string& title) {
  if (state_->window) gtk_window_set_title(GTK_WINDOW(state_->window), title.c_str());
}

void WebWindow::close() {
  auto state = state_;
  state->lane->post([state] {
    if (state->window) gtk_widget_destroy(state->window);
  });
}

void WebWindow::emit(std::string event, std::string payload_json) {
  emit_to_page(state_, std::move(event), std::move(payload_json));
}

GtkWindow* WebWindow::gtk_window() const { return state_->window ? GTK_WINDOW(state_->window) : nullptr; }
WebKitWebView* WebWindow::view() const { return state_->view; }

}  // namespace collector::platform
