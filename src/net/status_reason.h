#pragma once
// HTTP status texts for the page. The reason phrase always comes from the built-in table, never
// from the server's status line: a server cannot put words of its own into the page's messages.

#include <string>
#include <string_view>

namespace collector::net {

// The standard reason phrase of `code` ("Not Found" for 404), or empty when the code has none.
std::string_view standard_reason_phrase(int code);

// "{code} {phrase}": "404 Not Found", "503 Service Unavailable"; a code without a standard phrase
// gives "{code} <unknown status code>".
std::string status_text(int code);

}  // namespace collector::net
