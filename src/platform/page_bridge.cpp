/*
 * Connects the page to the native side. bridge_script puts a token and the version into a script
 * that gives the page invoke, listen and appVersion; each invoke sends the token, origin, command
 * and arguments as JSON text. accept_bridge_message checks that text against the same token and
 * the window's current address before it yields a call. bridge_reply makes the text of the answer,
 * and the script's settle function turns reply text into a resolved or rejected promise.
 */
#include "platform/page_bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace collector::platform {
namespace {

// Defines window.__collector in the top frame of the app origin. Everything the page can reach is
// frozen; the token never leaves the closure.
constexpr std::string_view kBridgeScriptTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "app:" || location.host !== "localhost" ||
      location.pathname !== "/index.html") {
    return;
  }
  const token = @TOKEN@;
  const version = @VERSION@;
  const origin = location.protocol + "//" + location.host;
  const handler = window.webkit.messageHandlers.collector;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const asText = (e) => (e instanceof Error ? e.message : String(e));
  const settle = (replyText) => {
    let reply;
    try {
      reply = JSON.parse(replyText);
    } catch (e) {
      throw asText(e);
    }
    if (reply.ok) return reply.value;
    throw String(reply.error);
  };
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ token, origin, cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return post(message).then(settle, (e) => {
      throw asText(e);
    });
  };
  const listen = (event, callback) => {
    if (typeof callback !== "function") return Promise.reject("listener must be a function");
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) listeners.set(name, (entries = new Set()));
    const entry = { callback };
    entries.add(entry);
    return Promise.resolve(() => {
      entries.delete(entry);
    });
  };
  const emit = (event, payloadText) => {
    const entries = listeners.get(event);
    if (!entries || entries.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error("[bridge] undecodable event payload", event, e);
      return;
    }
    for (const entry of [...entries]) {
      if (!entries.has(entry)) continue;
      try {
        entry.callback(payload);
      } catch (e) {
        console.error("[bridge] listener failed", event, e);
      }
    }
  };
  const api = Object.freeze({
    invoke,
    listen,
    appVersion: () => Promise.resolve(version),
    __emit: emit,
  });
  Object.defineProperty(window, "__collector", { value: api, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Replaces the first occurrence only. A missing marker is a mistake in the template itself, so it
// throws rather than returning an error.
void replace_once(std::string& text, std::string_view marker, const std::string& value) {
  const auto at = text.find(marker);
  if (at == std::string::npos) throw std::logic_error("bridge script marker missing");
  text.replace(at, marker.size(), value);
}

// Collects the differences over the whole length instead of stopping at the first, so the number
// of steps does not show how many leading characters matched. Only a different length ends it
// early.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  // Without this a host name that merely begins with the origin's host would pass the prefix test.
  // The bare origin and any path below it are accepted.
  return rest.empty() || rest.front() == '/';
}

bool is_app_blob_uri(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  if (!uri.starts_with(kBlob)) return false;
  const auto inner = uri.substr(kBlob.size());
  // The extra 1 is the slash after the origin: something must follow it, so a blob address that
  // ends at the slash is refused.
  return is_app_origin_uri(inner) && inner.size() > kAppOrigin.size() + 1;
}

bool is_page_uri(std::string_view uri, std::string_view page_uri) {
  if (!uri.starts_with(page_uri)) return false;
  const auto rest = uri.substr(page_uri.size());
  // A query or fragment still means the same page, but any other continuation is a different path.
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

std::string new_bridge_token() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from the filled part until all 32 are there.
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the bridge token");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    // High half first: the byte 0xa7 becomes "a7", and 32 bytes give 64 characters.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string bridge_script(std::string_view token, std::string_view app_version) {
  std::string script(kBridgeScriptTemplate);
  // dump adds the quotes and escapes the content, so the value lands in the script as a complete
  // string literal.
  replace_once(script, "@TOKEN@", Json(std::string(token)).dump());
  replace_once(script, "@VERSION@", Json(std::string(app_version)).dump());
  return script;
}

// The checks run from the outside in: window address, JSON form, token, origin, command. The first
// that fails decides the error text, and nothing of the message is handed on before all have
// passed.
Result<BridgeCall> accept_bridge_message(std::string_view message, std::string_view token, std::string_view top_uri,
                                         std::string_view page_uri) {
  if (!is_page_uri(top_uri, page_uri)) return fail("bridge message refused: the window is not on the app origin");
  auto read = parse_json(message);
  if (!read) return fail("bridge message refused: " + read.error().text);
  Json& parsed = *read;
  if (!parsed.is_object()) return fail("bridge message refused: not a bridge message");
  const auto sent_token = parsed.find("token");
  // The order matters: get_ref throws on a value that is not a string, so presence and type are
  // tested first.
  if (sent_token == parsed.end() || !sent_token->is_string() ||
      !same_token(sent_token->get_ref<const std::string&>(), token)) {
    return fail("bridge message refused: missing or wrong token");
  }
  const auto origin = parsed.find("origin");
  if (origin == parsed.end() || !origin->is_string() || origin->get_ref<const std::string&>() != kAppOrigin) {
    return fail("bridge message refused: not from the app origin");
  }
  const auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string()) return fail("bridge message refused: no command name");
  BridgeCall call{command->get<std::string>(), Json::object()};
  // Arguments are optional and may be any JSON value; without them the call keeps the empty
  // object. Moving them out is fine because the parsed message is local and not read again.
  if (const auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
  return call;
}

// Takes the result as an rvalue so that a large answer can be handed on without a copy.
JsonText bridge_reply(Result<Json>&& answer) { return answer_text(std::move(answer)); }

}  // namespace collector::platform
