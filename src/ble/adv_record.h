#pragma once
// A counter's broadcast: the manufacturer-data entry of company 0x07D7 whose first 16 bytes are
// one AES-128 block (ECB, no padding) under the advertisement key. Plaintext layout: type (u8),
// firmware (u8), date as yyyymmdd (u32 LE), the day's lap count (u16 LE), 8 unused bytes.
// Pure computation: no I/O, no locks, no state beyond the key the caller hands in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ble/adv_key.h"
#include "ble/central/types.h"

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

// Laps since an earlier day count: none without one; the difference when the count grew or stayed;
// the count itself when it went back (a new day on the device, or a restart).
std::optional<std::uint16_t> day_count_increment(std::uint16_t current, std::optional<std::uint16_t> earlier);

// "类型=0x01 固件=0x12 日期=20250314 当天圈数=345 广播增量=5" (or "广播增量=—" without an increment).
std::string format_adv_record(const PelmoraAdvRecord& record, std::optional<std::uint16_t> increment);

// The three details of the `mfg_data` trace line.
std::string mfg_detail_counter(std::uint16_t company, const PelmoraAdvRecord& record,
                               std::optional<std::uint16_t> increment);
std::string mfg_detail_too_short(std::uint16_t company, std::size_t byte_count);
std::string mfg_detail_other_company(std::uint16_t company, std::size_t byte_count);

// The first 13 characters of the UUID's lower-case hyphenated form and "…": 14 characters.
std::string short_uuid_label(const central::Uuid& uuid);

}  // namespace collector::ble
