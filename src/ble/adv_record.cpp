/*
 * Turns decoded broadcast records and their lap increments into the fixed-format texts of the
 * debug trace. Numbers become decimal or padded hexadecimal strings first and are then filled into
 * templates from the texts header, so layout and wording live there. The counter detail is built
 * from the record text, which depends on the increment computed beforehand by the caller.
 * Everything works on its arguments alone.
 */
#include "ble/adv_record.h"

#include <charconv>

#include "ble/texts.h"

namespace collector::ble {
namespace {

std::string decimal(std::uint64_t value) {
  char buf[24];
  // The largest 64-bit value has 20 digits, so 24 bytes suffice and the conversion cannot fail. No
  // terminating zero is written; the end pointer bounds the string.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

// Upper-case hexadecimal, zero-padded to `width` digits.
std::string upper_hex(std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Digits come out lowest first and go in front: 0x12 at width 4 grows "2", "12", "012", "0012".
  // A value wider than the width is not cut.
  while (value != 0 || static_cast<int>(out.size()) < width) {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> day_count_increment(std::uint16_t current, std::optional<std::uint16_t> earlier) {
  if (!earlier) return std::nullopt;
  if (current >= *earlier) return static_cast<std::uint16_t>(current - *earlier);
  // With 65535 before and 3 now the result is 3, not a 16-bit wrap-around difference of 4.
  return current;
}

std::string format_adv_record(const PelmoraAdvRecord& record, std::optional<std::uint16_t> increment) {
  std::string text = texts::fill_text(texts::kAdvRecord, {upper_hex(record.device_type, 2), upper_hex(record.firmware, 2),
                                                          decimal(record.date), decimal(record.today_count)});
  if (increment) {
    text += texts::fill_text(texts::kAdvIncrement, {decimal(*increment)});
  } else {
    text += texts::kAdvNoIncrement;
  }
  return text;
}

std::string mfg_detail_counter(std::uint16_t company, const PelmoraAdvRecord& record,
                               std::optional<std::uint16_t> increment) {
  return texts::fill_text(texts::kMfgPelmora, {upper_hex(company, 4), format_adv_record(record, increment)});
}

std::string mfg_detail_too_short(std::uint16_t company, std::size_t byte_count) {
  return texts::fill_text(texts::kMfgPelmoraTooShort, {upper_hex(company, 4), decimal(byte_count)});
}

std::string mfg_detail_other_company(std::uint16_t company, std::size_t byte_count) {
  return texts::fill_text(texts::kMfgOther, {upper_hex(company, 4), decimal(byte_count)});
}

std::string short_uuid_label(const central::Uuid& uuid) {
  std::string text = uuid.text();
  // The UUID text is plain ASCII, so 13 characters are 13 bytes.
  if (text.size() > 13) text.resize(13);
  text += texts::kUuidLabelEllipsis;
  return text;
}

}  // namespace collector::ble
