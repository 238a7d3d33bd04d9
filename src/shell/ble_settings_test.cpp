/*
 * Pins down how the BLE settings are resolved, with a map behind the lookup callback in place of
 * the process environment. One test walks a precedence table for the backend; the other checks
 * that the world file and the key setting pass through unaltered.
 */
#include "shell/ble_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace collector::shell {
namespace {

using ble::central::BleBackend;

// An empty COLLECTOR_BLE falls back to bluez like an unset one, the last of several --ble options
// wins, and backend names are case-sensitive. The error text names the source that held the bad
// value.
TEST(ReadBleSettings, CommandLineBeforeEnvironmentBeforeBluez) {
  const struct {
    std::vector<std::string_view> args;
    std::map<std::string, std::string> env;
    Result<BleBackend> expected;
  } cases[] = {
      {{}, {}, BleBackend::kBluez},
      {{}, {{"COLLECTOR_BLE", "sim"}}, BleBackend::kSim},
      {{}, {{"COLLECTOR_BLE", ""}}, BleBackend::kBluez},
      {{"--ble=bluez"}, {{"COLLECTOR_BLE", "sim"}}, BleBackend::kBluez},
      {{"--ble=bluez", "--ble=sim"}, {}, BleBackend::kSim},
      {{"--automation", "--ble=sim"}, {}, BleBackend::kSim},
      {{"--ble=SIM"}, {}, fail("--ble must be bluez or sim")},
      {{}, {{"COLLECTOR_BLE", "radio"}}, fail("COLLECTOR_BLE must be bluez or sim")},
  };
  for (const auto& c : cases) {
    // A missing entry gives nullopt and an empty entry an empty string, so the third row really
    // tests a variable that is set but empty.
    const auto settings = read_ble_settings(c.args, [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (c.expected) {
      ASSERT_TRUE(settings) << settings.error().text;
      EXPECT_EQ(settings->backend, *c.expected);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().text, c.expected.error().text);
    }
  }
}

TEST(ReadBleSettings, TakesTheWorldFileAndTheKeySettingAsTheyAre) {
  const std::map<std::string, std::string> env{{"COLLECTOR_SIM_WORLD", "/tmp/world.json"},
                                               {"COLLECTOR_ADV_KEY", " 00112233445566778899aabbccddeeff "}};
  const auto settings = read_ble_settings({}, [&](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->sim_world, std::filesystem::path("/tmp/world.json"));
  // The blanks around the key stay: reading the settings neither trims nor checks it.
  EXPECT_EQ(settings->key_env, " 00112233445566778899aabbccddeeff ");

  const auto unset = read_ble_settings({}, [](const char*) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_EQ(unset->sim_world, std::nullopt);
  EXPECT_EQ(unset->key_env, std::nullopt);
}

}  // namespace
}  // namespace collector::shell
