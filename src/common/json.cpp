#include "common/json.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace collector {
namespace {

// The shortest text that reads back as `value`, always with a decimal point and never in
// exponent form, so 3.0 stays "3.0" and 1e21 is written out in full.
std::string format_float(double value) {
  std::array<char, 512> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
  if (text.find_first_of("eE") != std::string::npos) {
    auto [fixed_end, fixed_ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (fixed_ec == std::errc()) text.assign(buffer.data(), fixed_end);
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string escape_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Large answers are written once into fresh memory. Faulting it in 4 KiB pages costs more than
// writing it (about 4 ms per megabyte on a virtual machine), so such buffers ask for huge pages;
// where the system has none the advice is ignored.
void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  if (bytes < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Marks a binary value as raw JSON text; any other binary is dumped as nlohmann does.
constexpr std::uint64_t kRawJsonSubtype = 0x4A53;  // "JS"

std::string dump_plain(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool contains_raw_json(const Json& value) {
  if (is_raw_json(value)) return true;
  if (!value.is_structured()) return false;
  for (const auto& child : value) {
    if (contains_raw_json(child)) return true;
  }
  return false;
}

// Writes `value` as dump_plain would, with raw texts spliced in; subtrees without one go through
// nlohmann whole.
void dump_spliced(const Json& value, std::string& out) {
  if (is_raw_json(value)) {
    out += raw_json_text(value);
  } else if (!contains_raw_json(value)) {
    out += dump_plain(value);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, child] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += dump_plain(Json(key));
      out += ':';
      dump_spliced(child, out);
    }
    out += '}';
  } else {
    out += '[';
    bool first = true;
    for (const auto& child : value) {
      if (!first) out += ',';
      first = false;
      dump_spliced(child, out);
    }
    out += ']';
  }
}

// Builds the value of parse_json from nlohmann's SAX events. nlohmann's own builder merges a
// repeated key and has no depth limit; this one stops the parse at either.
class StrictBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    auto& members = frame.value->get_ref<Json::object_t&>();
    if (!frame.index.empty()) {
      if (!frame.index.insert(name).second) return refuse("duplicate field `" + name + "`");
    } else {
      for (const auto& member : members) {
        if (member.first == name) return refuse("duplicate field `" + name + "`");
      }
      // Past a handful of keys a linear search per key would make a large object quadratic.
      if (members.size() + 1 >= kIndexFrom) {
        for (const auto& member : members) frame.index.insert(member.first);
        frame.index.insert(name);
      }
    }
    // The key is new, so it goes to the end without the search that Json's own insertion does.
    slot_ = &members.emplace_back(std::move(name), nullptr).second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // what() starts with "[json.exception.parse_error.101] "; the page needs only the rest.
    std::string_view text = error.what();
    if (const auto end = text.find("] "); text.starts_with('[') && end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    return refuse(std::string(text));
  }

  Result<Json> finish(bool parsed) {
    if (!parsed) return fail(error_.empty() ? std::string("parse error") : std::move(error_));
    return std::move(root_);
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    Json* value;
    std::unordered_set<std::string> index;  // the object's keys, once it has many
  };

  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (frames_.size() >= kMaxJsonDepth) {
      return refuse("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    // Children are only ever added to the innermost open container, so the pointers kept for
    // the outer ones stay valid.
    frames_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  bool refuse(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  Json root_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of its input and would accept "{}\0anything". No JSON
  // text holds one (inside a string it must be escaped), so one anywhere refuses the text.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), nul).ptr;
    return fail("parse error at byte " + std::string(digits.data(), end) + ": a NUL byte is not JSON");
  }
  StrictBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    // Only allocation can throw here.
    return fail(std::string("parse error: ") + e.what());
  }
  return builder.finish(parsed);
}

std::string dump_json(const Json& value) {
  if (is_raw_json(value)) {
    const std::string_view text = raw_json_text(value);
    std::string out;
    out.reserve(text.size());
    prefer_huge_pages(out.data(), out.capacity());
    out.append(text);
    return out;
  }
  if (!contains_raw_json(value)) return dump_plain(value);
  std::string out;
  dump_spliced(value, out);
  return out;
}

JsonText enclose_json(Json&& value, std::string_view prefix, std::string_view suffix) {
  JsonText text;
  auto& bytes = text.bytes_;
  const auto append = [&bytes](std::string_view piece) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    bytes.insert(bytes.end(), data, data + piece.size());
  };
  if (is_raw_json(value)) {
    // Its builder reserved more than it wrote, so the prefix moves the text within its buffer.
    bytes = std::move(value.get_binary());
    value = nullptr;
    const auto* data = reinterpret_cast<const std::uint8_t*>(prefix.data());
    bytes.insert(bytes.begin(), data, data + prefix.size());
  } else {
    const std::string body = dump_json(value);
    bytes.reserve(prefix.size() + body.size() + suffix.size() + 1);
    append(prefix);
    append(body);
  }
  append(suffix);
  bytes.push_back(0);
  return text;
}

JsonText answer_text(Result<Json>&& answer, std::string_view line_end) {
  const std::string end = "}" + std::string(line_end);
  if (answer) return enclose_json(std::move(*answer), R"({"ok":true,"value":)", end);
  return enclose_json(Json(std::move(answer).error().text), R"({"ok":false,"error":)", end);
}

void RawJsonBuilder::reserve(std::uint64_t bytes) {
  try {
    bytes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, bytes_.max_size())));
  } catch (const std::exception&) {
    return;
  }
  prefer_huge_pages(bytes_.data(), bytes_.capacity());
}

Json raw_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kRawJsonSubtype); }

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

std::string_view raw_json_text(const Json& value) {
  if (!is_raw_json(value)) return {};
  const auto& bytes = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + escape_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Result<std::string> JsonRead<std::string>::read(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

Result<bool> JsonRead<bool>::read(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type_text(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int64_t> JsonRead<std::int64_t>::read(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(invalid_value_text(describe_json_value(value), "i64"));
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(invalid_type_text(value, "i64"));
}

}  // namespace collector
