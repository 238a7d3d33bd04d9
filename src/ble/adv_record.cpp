#include "ble/adv_record.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

#include "ble/texts.h"

namespace collector::ble {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One AES-128 block, ECB, padding off. A key schedule per call is cheap next to the radio.
bool aes_block(const AdvertisementKey& key, const std::uint8_t* in, std::uint8_t* out, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.bytes().data(), nullptr, encrypt ? 1 : 0) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(kAdvBlockSize)) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1) return false;
  return written + tail == static_cast<int>(kAdvBlockSize);
}

std::string decimal(std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

// Upper-case hexadecimal, zero-padded to `width` digits.
std::string upper_hex(std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  while (value != 0 || static_cast<int>(out.size()) < width) {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  }
  return out;
}

}  // namespace

std::optional<PelmoraAdvRecord> decrypt_advertisement(std::span<const std::uint8_t> block, const AdvertisementKey& key) {
  if (block.size() != kAdvBlockSize) return std::nullopt;
  std::array<std::uint8_t, kAdvBlockSize> plain{};
  // OpenSSL cannot fail on a valid key and a whole block short of running out of memory; a record
  // of zeros then is as meaningless as any other wrong-key record, and nothing crashes.
  if (!aes_block(key, block.data(), plain.data(), false)) plain.fill(0);
  PelmoraAdvRecord record;
  record.device_type = plain[0];
  record.firmware = plain[1];
  record.date = static_cast<std::uint32_t>(plain[2]) | static_cast<std::uint32_t>(plain[3]) << 8 |
                static_cast<std::uint32_t>(plain[4]) << 16 | static_cast<std::uint32_t>(plain[5]) << 24;
  record.today_count = static_cast<std::uint16_t>(plain[6] | plain[7] << 8);
  return record;
}

std::array<std::uint8_t, kAdvBlockSize> encrypt_advertisement(const PelmoraAdvRecord& record, const AdvertisementKey& key,
                                                              const std::array<std::uint8_t, 8>& unused) {
  std::array<std::uint8_t, kAdvBlockSize> plain{};
  plain[0] = record.device_type;
  plain[1] = record.firmware;
  for (int i = 0; i < 4; ++i) plain[2 + i] = static_cast<std::uint8_t>(record.date >> (8 * i));
  plain[6] = static_cast<std::uint8_t>(record.today_count & 0xFF);
  plain[7] = static_cast<std::uint8_t>(record.today_count >> 8);
  for (int i = 0; i < 8; ++i) plain[8 + i] = unused[i];
  std::array<std::uint8_t, kAdvBlockSize> block{};
  if (!aes_block(key, plain.data(), block.data(), true)) block.fill(0);
  return block;
}

std::optional<std::uint16_t> day_count_increment(std::uint16_t current, std::optional<std::uint16_t> earlier) {
  if (!earlier) return std::nullopt;
  if (current >= *earlier) return static_cast<std::uint16_t>(current - *earlier);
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
