/*
 * Checks the text forms of UUIDs, addresses and power states against tables of input and expected
 * canonical text, where nullopt means the parser must refuse the input. Accepted inputs are
 * printed again, so one row covers parsing and printing together.
 */
#include "ble/central/types.h"

#include <gtest/gtest.h>

namespace collector::ble::central {
namespace {

// Each refused row breaks the form differently: no hyphens, 35 characters, an underscore at
// position 23, a final "g", and a bare short id.
TEST(Uuid, ParsesTheHyphenatedFormOnly) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> canonical;
  } cases[] = {
      {"0000ffe0-0000-1000-8000-00805f9b34fb", "0000ffe0-0000-1000-8000-00805f9b34fb"},
      {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "6e400001-b5a3-f393-e0a9-e50e24dcca9e"},
      {"0000ffe000001000800000805f9b34fb", std::nullopt},
      {"0000ffe0-0000-1000-8000-00805f9b34f", std::nullopt},
      {"0000ffe0-0000-1000-8000_00805f9b34fb", std::nullopt},
      {"0000ffe0-0000-1000-8000-00805f9b34fg", std::nullopt},
      {"ffe0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto uuid = Uuid::parse(c.text);
    // Stops the test on a mismatch, because an input accepted against expectation would otherwise
    // dereference an empty canonical below.
    ASSERT_EQ(uuid.has_value(), c.canonical.has_value()) << c.text;
    if (uuid) {
      EXPECT_EQ(uuid->text(), *c.canonical);
    }
  }
  EXPECT_EQ(Uuid::from_short(0xFFE4).text(), "0000ffe4-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(Uuid::from_short(0xFFE4), *Uuid::parse("0000FFE4-0000-1000-8000-00805F9B34FB"));
}

// The row with hyphens has the right length and fails at its first separator; the leading space
// makes 18 characters, which shows that parse does not trim.
TEST(PeripheralId, TextIsUpperCaseColonSeparated) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> canonical;
  } cases[] = {
      {"A4:C1:38:0B:7E:21", "A4:C1:38:0B:7E:21"},
      {"a4:c1:38:0b:7e:21", "A4:C1:38:0B:7E:21"},
      {"A4-C1-38-0B-7E-21", std::nullopt},
      {"A4:C1:38:0B:7E", std::nullopt},
      {"A4:C1:38:0B:7E:2G", std::nullopt},
      {" A4:C1:38:0B:7E:21", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = PeripheralId::parse(c.text);
    ASSERT_EQ(id.has_value(), c.canonical.has_value()) << c.text;
    if (id) {
      EXPECT_EQ(id->text(), *c.canonical);
    }
  }
  EXPECT_EQ(PeripheralId{}.text(), "00:00:00:00:00:00");
}

TEST(AdapterPower, LibraryWording) {
  EXPECT_EQ(power_text(AdapterPower::kUnknown), "Unknown");
  EXPECT_EQ(power_text(AdapterPower::kPoweredOn), "PoweredOn");
  EXPECT_EQ(power_text(AdapterPower::kPoweredOff), "PoweredOff");
}

}  // namespace
}  // namespace collector::ble::central
