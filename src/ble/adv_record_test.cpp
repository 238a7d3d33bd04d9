/*
 * Checks the broadcast path from encrypted block to trace text: decryption against a known vector,
 * a round trip through the encrypting side, the increment rule, and the exact wording of each
 * detail text. The helpers turn hexadecimal literals into keys and blocks. The expected texts are
 * spelled out in full, so a change to a template shows up here.
 */
#include "ble/adv_record.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace collector::ble {
namespace {

using central::Uuid;

// The result is dereferenced unchecked, so the literal must be 32 valid digits.
AdvertisementKey key_of(std::string_view hex) { return *AdvertisementKey::from_hex(hex); }

// Takes two digits per byte; an odd last digit is dropped, and std::stoi throws if a pair does not
// start with a number.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(DecryptAdvertisement, FipsExampleVector) {
  // FIPS-197 appendix C.1: the plaintext 00112233445566778899aabbccddeeff under 000102…0f.
  const auto key = key_of("000102030405060708090a0b0c0d0e0f");
  const auto block = bytes_of("69c4e0d86a7b0430d8cdb78070b4c55a");
  auto record = decrypt_advertisement(block, key);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->device_type, 0x00);
  EXPECT_EQ(record->firmware, 0x11);
  EXPECT_EQ(record->date, 0x55443322u);  // bytes 22 33 44 55, little-endian
  // Bytes 6 and 7 of the plaintext are 66 77, and the low byte comes first.
  EXPECT_EQ(record->today_count, 0x7766);
  // And the counter's side produces that same block.
  const auto again = encrypt_advertisement(*record, key, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  // Bytes 8 to 15 are no part of the record, so the test hands them over separately; with zeros
  // there the block would differ.
  EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.end()), block);
}

// Uses the built-in key, so it must hold for whatever default the build sets.
TEST(DecryptAdvertisement, CounterPayloadRoundTripsAndOnlyWholeBlocksDecrypt) {
  const auto key = built_in_advertisement_key();
  const PelmoraAdvRecord sent{1, 0x12, 20250314, 345};
  const auto block = encrypt_advertisement(sent, key);

  std::vector<std::uint8_t> entry(block.begin(), block.end());
  EXPECT_EQ(decrypt_advertisement(entry, key), sent);

  // 20 bytes: the link decrypts the first 16; the 4 extra bytes change nothing.
  entry.insert(entry.end(), {1, 2, 3, 4});
  // The caller has to cut the entry to one block; the whole 20-byte span is refused by the next
  // check, not shortened.
  EXPECT_EQ(decrypt_advertisement(std::span(entry).first(kAdvBlockSize), key), sent);
  EXPECT_FALSE(decrypt_advertisement(entry, key));
  // 15 bytes are never decrypted.
  EXPECT_FALSE(decrypt_advertisement(std::span(entry).first(15), key));
  EXPECT_EQ(mfg_detail_too_short(0x07D7, 15), "Pelmora CID 0x07D7 | 载荷过短 (15 bytes)");

  // A wrong key is not detected: it yields some other record.
  auto garbled = decrypt_advertisement(std::span(entry).first(kAdvBlockSize), key_of("ffeeddccbbaa99887766554433221100"));
  ASSERT_TRUE(garbled);
  // The only sign of a wrong key is different numbers, which is why the result is present and
  // merely unequal.
  EXPECT_NE(*garbled, sent);
}

TEST(DayCountIncrement, Table) {
  struct Case {
    std::uint16_t current;
    std::optional<std::uint16_t> earlier;
    std::optional<std::uint16_t> expected;
  };
  // Covers no earlier count, growth, standstill, and a drop from the largest value. From 1 to 0
  // the increment is 0 because the new count itself is returned.
  const Case cases[] = {
      {345, std::nullopt, std::nullopt},
      {345, 340, 5},
      {345, 345, 0},
      {3, 65535, 3},  // the counter went back: a new day
      {0, 1, 0},
      {65535, 0, 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_count_increment(c.current, c.earlier), c.expected) << c.current;
  }
}

TEST(AdvertisementTexts, Table) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const PelmoraAdvRecord example{1, 0x12, 20250314, 345};
  // A firmware of 5 shows the padding to two digits, and type 0xAB the upper-case letters.
  const PelmoraAdvRecord odd{0xAB, 5, 0, 0};
  const Case cases[] = {
      {format_adv_record(example, 5), "类型=0x01 固件=0x12 日期=20250314 当天圈数=345 广播增量=5"},
      {format_adv_record(odd, std::nullopt), "类型=0xAB 固件=0x05 日期=0 当天圈数=0 广播增量=—"},
      {format_adv_record({0xFF, 0xFF, 4294967295u, 65535}, 0),
       "类型=0xFF 固件=0xFF 日期=4294967295 当天圈数=65535 广播增量=0"},
      {mfg_detail_counter(0x07D7, example, std::nullopt),
       "Pelmora CID 0x07D7 | 类型=0x01 固件=0x12 日期=20250314 当天圈数=345 广播增量=—"},
      {mfg_detail_too_short(0x07D7, 8), "Pelmora CID 0x07D7 | 载荷过短 (8 bytes)"},
      {mfg_detail_other_company(0x004C, 2), "mfg CID 0x004C (2 bytes, 非 Pelmora)"},
      {mfg_detail_other_company(0xABCD, 0), "mfg CID 0xABCD (0 bytes, 非 Pelmora)"},
  };
  // The texts were already built when the table was initialised, so this only compares.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ShortUuidLabel, FirstThirteenCharactersAndAnEllipsis) {
  const struct {
    std::string_view uuid;
    std::string_view label;
  } cases[] = {
      {"0000fe95-0000-1000-8000-00805f9b34fb", "0000fe95-0000…"},
      {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "6e400001-b5a3…"},
  };
  for (const auto& c : cases) {
    const std::string label = short_uuid_label(*Uuid::parse(c.uuid));
    EXPECT_EQ(label, c.label);
    // The ellipsis is one code point but three bytes in UTF-8, so the label's byte size is 16 and
    // would be the wrong thing to compare.
    EXPECT_EQ(count_code_points(label), 14u);
  }
}

}  // namespace
}  // namespace collector::ble
