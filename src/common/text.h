#pragma once
// Text helpers shared by every module. Texts are UTF-8 std::strings throughout the core.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace collector {

// True for the code points of the Unicode White_Space property (not just ASCII blanks: device
// names and page input can carry U+3000 or U+00A0).
bool is_unicode_white_space(char32_t cp);

// Removes leading and trailing White_Space code points. Invalid UTF-8 is never white space, so a
// broken text is trimmed only up to its first broken byte.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// The same text with invalid sequences replaced by U+FFFD; valid input comes back unchanged.
std::string repair_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Number of code points, counting each replaced invalid sequence as one.
std::size_t count_code_points(std::string_view text);

// ASCII case-insensitive substring test; other bytes compare exactly.
bool contains_ascii_ci(std::string_view haystack, std::string_view needle);
bool equals_ascii_ci(std::string_view a, std::string_view b);

// Outside input (an address, a path) made safe to quote inside a message: every control
// character, C0, DEL and C1, is written as an escape ("\n", "\r", "\t", "\0", else "\u{1b}"), so a
// quoted value can neither break a message into lines nor steer a terminal. Everything else,
// invalid UTF-8 included, is left as it is.
std::string escape_control_characters(std::string_view text);

// Fills a module's text template: replaces each "{}" of `tmpl` with the next value, in order. Markers
// beyond the values stay as they are; values beyond the markers are dropped. Values are copied as
// they are (a value that holds "{}" is not filled again).
std::string fill_text(std::string_view tmpl, std::initializer_list<std::string_view> values);

}  // namespace collector
