#include "common/json.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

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

}  // namespace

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
