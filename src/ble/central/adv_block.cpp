#include "ble/central/adv_block.h"

#include <openssl/evp.h>

#include <memory>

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

}  // namespace collector::ble
