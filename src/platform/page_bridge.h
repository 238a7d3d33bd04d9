#pragma once
// The page side of the command boundary, without GTK: the user script that defines
// `window.__collector`, the check every incoming message passes, and the reply format.
//
// Trust: WebKit exposes the message handler to every frame, and the Buy tab frames a remote page.
// So the script is injected into the top frame only, on the page itself, and holds a per-launch
// token in its closure; the core answers only messages that carry that token, name the app origin
// and arrive while the top document is the page.

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace collector::platform {

inline constexpr std::string_view kAppOrigin = "app://localhost";
// The page of window "main"; the bridge lives on it alone.
inline constexpr std::string_view kPageUri = "app://localhost/index.html";
// The name under window.webkit.messageHandlers.
inline constexpr const char* kBridgeHandlerName = "collector";

// True for "app://localhost" and anything under "app://localhost/" (query and fragment included).
bool is_app_origin_uri(std::string_view uri);

// True for an object URL a document of the app origin made ("blob:app://localhost/<id>"): the only
// downloads the window takes are of those.
bool is_app_blob_uri(std::string_view uri);

// True for `page_uri` itself, also with a query or a fragment.
bool is_page_uri(std::string_view uri, std::string_view page_uri);

// 256 random bits as 64 hex digits.
std::string new_bridge_token();

// The script injected at document start. `token` and `app_version` are embedded as JSON strings.
std::string bridge_script(std::string_view token, std::string_view app_version);

// What the core runs for a delivered event: `name` and `payload` (the payload serialised as JSON
// text) arrive as arguments, never spliced into the script.
inline constexpr const char* kEmitEventScript = "window.__collector?.__emit(name, payload);";

struct BridgeCall {
  std::string command;
  Json args;  // as sent; an absent "args" is an empty object
};

// Checks one message from the page. `top_uri` is the URI of the web view's top document, which
// must be the page itself (`page_uri`).
Result<BridgeCall> accept_bridge_message(std::string_view message, std::string_view token, std::string_view top_uri,
                                         std::string_view page_uri = kPageUri);

// The text handed back to `invoke`: {"ok":true,"value":…} or {"ok":false,"error":"…"}. Invalid
// UTF-8 in strings becomes U+FFFD rather than failing the reply. A value written as raw JSON text
// becomes the reply in its own buffer (see enclose_json).
JsonText bridge_reply(Result<Json>&& answer);

}  // namespace collector::platform
