/*
 * Converts UUIDs and Bluetooth addresses between text and bytes, and gives the wording of adapter
 * power states. Both parsers check the total length first, then walk fixed positions through the
 * shared hex helpers and return nullopt at the first wrong character. The text() methods go the
 * other way with one fixed letter case, so parsing and printing again turns either case into a
 * single canonical spelling.
 */
#include "ble/central/types.h"

#include "ble/central/texts.h"

namespace collector::ble::central {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two hexadecimal digits at `text[pos]`.
std::optional<std::uint8_t> hex_byte(std::string_view text, std::size_t pos) {
  // Neither index is bounds-checked here, so the callers compare the text's length with the full
  // form before they call.
  int hi = hex_value(text[pos]);
  int lo = hex_value(text[pos + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // These are positions in the text, not byte indexes: byte 4 is reached with pos 8, where the
    // hyphen moves pos on to 9.
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    auto byte = hex_byte(text, pos);
    if (!byte) return std::nullopt;
    uuid.bytes[i] = *byte;
    pos += 2;
  }
  return uuid;
}

Uuid Uuid::from_short(std::uint16_t id) {
  static const Uuid base = *parse("00000000-0000-1000-8000-00805f9b34fb");
  Uuid uuid = base;
  // Bytes 2 and 3 are the last four digits of the first group, so 0xFFE4 gives "0000ffe4".
  uuid.bytes[2] = static_cast<std::uint8_t>(id >> 8);
  uuid.bytes[3] = static_cast<std::uint8_t>(id & 0xFF);
  return uuid;
}

std::string Uuid::text() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kLowerHex[bytes[i] >> 4]);
    out.push_back(kLowerHex[bytes[i] & 0xF]);
  }
  return out;
}

std::optional<PeripheralId> PeripheralId::parse(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  PeripheralId id;
  for (std::size_t i = 0; i < 6; ++i) {
    // Each byte takes three characters with its separator: byte 1 starts at 3 and its colon is at
    // 2, and byte 5 ends at 16, the last of the 17.
    std::size_t pos = i * 3;
    if (i > 0 && text[pos - 1] != ':') return std::nullopt;
    auto byte = hex_byte(text, pos);
    if (!byte) return std::nullopt;
    id.address[i] = *byte;
  }
  return id;
}

std::string PeripheralId::text() const {
  std::string out;
  out.reserve(17);
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kUpperHex[address[i] >> 4]);
    out.push_back(kUpperHex[address[i] & 0xF]);
  }
  return out;
}

std::string_view power_text(AdapterPower power) {
  switch (power) {
    case AdapterPower::kPoweredOn: return texts::kPowerOn;
    case AdapterPower::kPoweredOff: return texts::kPowerOff;
    case AdapterPower::kUnknown: break;
  }
  return texts::kPowerUnknown;
}

}  // namespace collector::ble::central
