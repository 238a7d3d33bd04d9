#pragma once
// JSON in the core. One type everywhere, with keys kept in insertion order, so that records reach
// the page with their keys in the order their types list them. Beside it, the readers of plain
// values and the wording of their mismatch texts, which the page shows inside the command
// layer's "invalid args" message and which the export-request reader reuses.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace collector {

using Json = nlohmann::ordered_json;

// Serialises without throwing: invalid UTF-8 inside strings becomes U+FFFD. A raw JSON text
// (below) is written unchanged wherever it sits in the tree.
std::string dump_json(const Json& value);

// A value that is already serialised JSON text, carried inside a Json tree. Large answers (a year
// of chart samples is millions of records) are written once, straight into their final text,
// instead of through a tree of millions of nodes. Only dump_json knows it: nlohmann's own dump
// would write it as a binary record. The caller vouches that `text` is one valid JSON value.
Json raw_json(std::vector<std::uint8_t> text);
bool is_raw_json(const Json& value);
// The text of a raw JSON value; empty for any other value.
std::string_view raw_json_text(const Json& value);

// Writes a raw JSON value piece by piece into the container raw_json takes, so the finished text
// is handed over without a copy.
class RawJsonBuilder {
 public:
  // Room for `bytes` without touching it: a text of hundreds of megabytes is not copied over and
  // over as it grows. A reservation the system refuses leaves the text to grow as it goes.
  void reserve(std::uint64_t bytes);
  void append(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    bytes_.insert(bytes_.end(), bytes, bytes + text.size());
  }
  void append(char c) { bytes_.push_back(static_cast<std::uint8_t>(c)); }
  // A JSON string, escaped exactly as dump_json escapes it.
  void append_string(std::string_view text) { append(dump_json(Json(std::string(text)))); }
  Json finish() { return raw_json(std::move(bytes_)); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Nesting that parse_json accepts: an array or object inside 127 others, and no deeper. Far
// beyond anything the page or a server sends, and far below what the recursive copy, compare and
// dump of a Json value can take on a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads one JSON text that comes from outside the process: a page message, a runner line, a
// server's answer. The whole text must be one JSON value (white space around it allowed).
// Stricter than nlohmann's own parse, in two ways that the readers of records rely on:
//  - an object that names one key twice, at any depth, is refused with
//    "duplicate field `{key}`" (nlohmann would keep the last value silently);
//  - nesting beyond kMaxJsonDepth is refused with "nesting deeper than 128 levels" as soon as
//    the parser reaches it, before anything deeper is built.
// A syntax error gives the parser's description ("parse error at line 1, column 5: ..."); a NUL
// byte anywhere gives "parse error at byte N: a NUL byte is not JSON".
// Never throws; keys keep their order. Linear in the text, also for objects with many keys.
Result<Json> parse_json(std::string_view text);

// A JSON text ready to be carried (an output line, a reply to the page), followed by a NUL.
class JsonText {
 public:
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size() - 1);
  }
  const char* c_str() const { return reinterpret_cast<const char*>(bytes_.data()); }

 private:
  friend JsonText enclose_json(Json&& value, std::string_view prefix, std::string_view suffix);
  std::vector<std::uint8_t> bytes_;
};

// `prefix`, the JSON text of `value` (as dump_json writes it) and `suffix` as one text. A raw JSON
// value gives its own buffer to the text instead of being copied, so an answer of hundreds of
// megabytes is held once on its way out; `value` is left empty.
JsonText enclose_json(Json&& value, std::string_view prefix, std::string_view suffix);

// A command's answer as the page and the runner receive it, {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, followed by `line_end`; the value is written once, straight into it.
JsonText answer_text(Result<Json>&& answer, std::string_view line_end = {});

// How a value found is named in a mismatch text: "null", "boolean `true`", "integer `3`",
// "floating point `2.5`", "string \"abc\"" (quotes, backslashes and control characters escaped),
// "sequence", "map".
std::string describe_json_value(const Json& value);

// "invalid type: {description of found}, expected {expected}"
std::string invalid_type_text(const Json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}", with `found` already described.
std::string invalid_value_text(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length_text(std::size_t length, std::string_view expected);
// "missing field `{key}`"
std::string missing_field_text(std::string_view key);

// Reads a value of type T out of one JSON value, or gives the mismatch text. Specialised below
// for the plain types; a module may specialise it for its own records.
template <class T>
struct JsonRead;

template <>
struct JsonRead<std::string> {
  static Result<std::string> read(const Json& value);
};

template <>
struct JsonRead<bool> {
  static Result<bool> read(const Json& value);
};

// Signed 64-bit integers: a fraction is a type error, an integer out of range a value error.
template <>
struct JsonRead<std::int64_t> {
  static Result<std::int64_t> read(const Json& value);
};

template <class T>
struct JsonRead<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) return fail(invalid_type_text(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = JsonRead<T>::read(element);
      if (!item) return fail(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Null reads as none.
template <class T>
struct JsonRead<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = JsonRead<T>::read(value);
    if (!inner) return fail(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
concept JsonReadable = requires(const Json& value) {
  { JsonRead<T>::read(value) } -> std::same_as<Result<T>>;
};

}  // namespace collector
