#pragma once
// Every fixed text of the HTTPS client layer. The failure phrases reach the page inside the
// online commands' rejection texts ("request failed: error sending request for url (…)"), so they
// are part of what the page and its users see.

#include <string_view>

namespace collector::net::texts {

inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kSendError = "error sending request";
inline constexpr std::string_view kRedirectError = "error following redirect";
inline constexpr std::string_view kBodyError = "request or response body error";
inline constexpr std::string_view kDecodeError = "error decoding response body";
// "proxy refused the connection (407 Proxy Authentication Required)": the status of the proxy's
// answer to the tunnel request, with its phrase from the built-in table.
inline constexpr std::string_view kProxyRefusedOpen = "proxy refused the connection (";
inline constexpr std::string_view kProxyRefusedClose = ")";
// Joins a phrase and the request's address: "{phrase} for url ({url})".
inline constexpr std::string_view kForUrlOpen = " for url (";
inline constexpr std::string_view kForUrlClose = ")";

// The phrase of a status code the reason table does not know.
inline constexpr std::string_view kUnknownStatusReason = "<unknown status code>";

}  // namespace collector::net::texts
