/*
 * Decodes padded base64 text into raw bytes and accepts only one spelling of any byte string:
 * missing padding, foreign symbols and leftover non-zero bits are all refused. Full quads go
 * through a fast loop, while the last group is decoded separately because only it may hold
 * padding. Each failure returns a text naming the symbol's decimal byte value and its offset from
 * 0, or the length.
 */
#include "shell/base64.h"

#include <array>
#include <cstdint>

namespace collector::shell {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

// The cast matters where char is signed: a byte above 0x7F would otherwise index before the table.
std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }
unsigned byte_of(char c) { return static_cast<unsigned char>(c); }

std::string invalid_symbol(std::size_t offset, char c) {
  return "Invalid symbol " + std::to_string(byte_of(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view in) {
  const std::size_t n = in.size();
  const std::size_t rem = n % 4;
  // A single stray symbol at the end (a line feed, say) is named as the symbol it is, before the
  // length is judged.
  if (rem == 1 && in.back() != kPad && value_of(in.back()) == kInvalid) return fail(invalid_symbol(n - 1, in.back()));

  // Every quad but the last is plain symbols; the last (complete or not) may carry padding.
  std::size_t body = n - rem;
  // Holds back a complete last quad too, so 8 symbols give a body of 4; empty input stays at 0 and
  // decodes to an empty string.
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = value_of(in[i + k]);
      if (v == kInvalid) return fail(invalid_symbol(i + k, in[i + k]));
      quad = quad << 6 | v;
    }
    out += static_cast<char>(quad >> 16);
    out += static_cast<char>(quad >> 8 & 0xFF);
    out += static_cast<char>(quad & 0xFF);
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const char c = in[body + k];
    if (c == kPad) {
      if (k < 2) return fail(invalid_symbol(body + k, c));
      if (padding++ == 0) first_padding = k;
      continue;
    }
    // A symbol after padding blames the first pad, so "QQ=A" reports symbol 61 at offset 2.
    if (padding > 0) return fail(invalid_symbol(body + first_padding, kPad));
    const std::uint8_t v = value_of(c);
    if (v == kInvalid) return fail(invalid_symbol(body + k, c));
    last_symbol = c;
    morsels[count++] = v;
  }
  if (n > 0 && count < 2) return fail("Invalid input length: " + std::to_string(body + count));
  // Padding must complete the quad: "QQ" alone fails here, "QQ==" passes.
  if ((padding + count) % 4 != 0) return fail("Invalid padding");

  const std::size_t tail_bytes = count * 6 / 8;
  // Packs the symbols from the top bit down, leaving the low 8 bits zero; absent symbols count as
  // 0.
  const std::uint32_t bits = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                             std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
  const std::uint32_t unused = tail_bytes == 0 ? ~0u : ~0u >> (tail_bytes * 8);
  // Bits beyond the last whole byte must be zero. "QQ==" gives 0x41, but "QR==" sets a spare bit
  // and fails with symbol 82, offset 1.
  if (bits & unused)
    return fail("Invalid last symbol " + std::to_string(byte_of(last_symbol)) + ", offset " +
                std::to_string(body + count - 1) + ".");
  for (std::size_t b = 0; b < tail_bytes; ++b) out += static_cast<char>(bits >> (24 - 8 * b) & 0xFF);
  return out;
}

}  // namespace collector::shell
