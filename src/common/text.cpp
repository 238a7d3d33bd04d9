/*
 * Handles text as UTF-8 bytes, independent of the locale: trimming, validating, repairing,
 * counting, comparing, escaping and filling templates. Trimming, validating, repairing and
 * counting all walk the text through one decoder and move by the length it reports; that is at
 * least one byte, so the walks end on broken input too. The trim functions return views into the
 * caller's text, which must outlive them, while repairing, escaping and filling return new
 * strings. Case-insensitive comparison and escaping look at bytes directly.
 */
#include "common/text.h"

namespace collector {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;
  std::size_t length;  // bytes consumed; for an invalid sequence the maximal subpart
  // Needed beside cp, because U+FFFD can also occur validly in a text.
  bool valid;
};

// Decodes one code point at the start of `text` (not empty). Follows the "maximal subpart"
// practice: an invalid sequence consumes the longest prefix that could still have begun a valid
// one, at least one byte.
Decoded decode_one(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  // Bounds for the next continuation byte. Some lead bytes narrow them, for the second byte only.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out: they could only encode ASCII in two bytes, an overlong form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After 0xE0 a lower byte would be an overlong form of a code point below 0x800; after 0xED a
    // higher one would give a surrogate, U+D800 to U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // The same for four bytes: below 0x90 is overlong after 0xF0, above 0x8F after 0xF4 passes
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a byte that can begin no sequence.
    return {kReplacement, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= text.size()) return {kReplacement, i, false};
    const auto b = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed, as it may start the next code point: E2 41 gives length
    // 1, and the 'A' is decoded on its own.
    if (b < lo || b > hi) return {kReplacement, i, false};
    lo = 0x80;
    hi = 0xBF;
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_one(text.substr(begin));
    // Invalid bytes count as content and end the trimming, so they are kept.
    if (!d.valid || !is_unicode_white_space(d.cp)) break;
    begin += d.length;
  }
  return text.substr(begin);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_one(text.substr(start, end - start));
    // The slice must be exactly one code point. For 20 80 the decoder reads a space of length 1
    // out of 2, so the stray byte stops the trimming and the space before it stays.
    if (!d.valid || d.length != end - start || !is_unicode_white_space(d.cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+FFFD, for example, becomes EF BF BD.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text.substr(i));
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // The result can outgrow the input, since one invalid byte may become a three-byte replacement;
  // the string then grows as needed.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text.substr(i));
    if (d.valid) {
      out.append(text.substr(i, d.length));
    } else {
      // One replacement for each invalid sequence, not for each byte: E2 82 41 becomes U+FFFD and
      // 'A'.
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  // An invalid sequence counts as one, so the count equals that of the repaired text.
  for (std::size_t i = 0; i < text.size(); ++n) i += decode_one(text.substr(i)).length;
  return n;
}

namespace {
// Bytes outside 'A' to 'Z' come back unchanged, including those of multi-byte characters, so
// accented letters match only in the same case.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  // An empty needle is found everywhere, even in an empty haystack.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (equals_ascii_ci(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [](std::string& out, unsigned code) {
    out += "\\u{";
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0xF];
    out += '}';
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      // Here continue moves on to the next byte of the text, skipping the checks after the switch.
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(out, static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string fill_text(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto next = values.begin();
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    std::size_t mark = tmpl.find("{}", pos);
    // With too few values the remaining marks stay as they are: "{} of {}" with only "3" gives "3
    // of {}". Surplus values are ignored.
    if (mark == std::string_view::npos || next == values.end()) break;
    out.append(tmpl.substr(pos, mark - pos));
    out.append(*next++);
    // The search goes on in the template only, so a "{}" inside an inserted value is not filled.
    pos = mark + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace collector
