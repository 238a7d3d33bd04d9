#pragma once
// A counter's broadcast: the manufacturer-data entry of company 0x07D7 whose first 16 bytes are
// one AES-128 block (ECB, no padding) under the advertisement key. Plaintext layout: type (u8),
// firmware (u8), date as yyyymmdd (u32 LE), the day's lap count (u16 LE), 8 unused bytes.
// It sits below the link because both ends use it: the link decrypts what it hears, and the
// simulated counters encrypt what they send.
// Pure computation: no I/O, no locks, no state beyond the key the caller hands in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ble/central/adv_key.h"

namespace collector::ble {

inline constexpr std::size_t kAdvBlockSize = 16;

struct PelmoraAdvRecord {
  std::uint8_t device_type = 0;
  std::uint8_t firmware = 0;
  std::uint32_t date = 0;  // the device's own date as the decimal number yyyymmdd; not validated
  std::uint16_t today_count = 0;
  friend bool operator==(const PelmoraAdvRecord&, const PelmoraAdvRecord&) = default;
};

// Decrypts one block. None when `block` is not exactly 16 bytes; a wrong key gives a record of
// meaningless numbers, not an error (there is no check value).
std::optional<PelmoraAdvRecord> decrypt_advertisement(std::span<const std::uint8_t> block, const AdvertisementKey& key);

// The counter's side: the block a counter broadcasts for `record`, with `unused` in bytes 8-15.
std::array<std::uint8_t, kAdvBlockSize> encrypt_advertisement(const PelmoraAdvRecord& record, const AdvertisementKey& key,
                                                              const std::array<std::uint8_t, 8>& unused = {});

}  // namespace collector::ble
