/*
 * Runs the pick and the readiness check against a real in-memory registry that one helper fills.
 * Each test builds its own registry, so no entries carry over.
 */
#include "ble/readiness.h"

#include <gtest/gtest.h>

#include "ble/texts.h"

namespace collector::ble {
namespace {

// Upserts, so a repeated id would overwrite both flags of its entry and leave the other fields as
// they are.
void add(DeviceRegistry& registry, const std::string& id, bool queued, bool init_ready) {
  registry.upsert(id, [&](DeviceRegistryEntry& e) {
    e.queued = queued;
    e.init_ready = init_ready;
  });
}

TEST(PickNextInitDevice, TakesTheCandidatesInTurnInByteOrder) {
  DeviceRegistry registry;
  EXPECT_EQ(pick_next_init_device(registry, 0), std::nullopt);
  add(registry, "BB:00:00:00:00:00", true, false);
  // 7 mod 1 = 0, the only index there is.
  EXPECT_EQ(pick_next_init_device(registry, 7), "BB:00:00:00:00:00") << "one candidate is picked every time";
  add(registry, "AA:00:00:00:00:00", true, false);
  add(registry, "CC:00:00:00:00:00", true, false);
  add(registry, "a0:00:00:00:00:00", true, false);  // lower-case sorts after upper-case
  add(registry, "00:00:00:00:00:01", true, true);   // ready: no longer a candidate
  add(registry, "00:00:00:00:00:02", false, false); // not queued
  std::vector<std::string> picks;
  // Four candidates are left, so counters 0 to 3 take each of them once and 4 mod 4 = 0 wraps to
  // the first. The dereference relies on there being a candidate.
  for (std::uint64_t counter = 0; counter < 5; ++counter) picks.push_back(*pick_next_init_device(registry, counter));
  EXPECT_EQ(picks, (std::vector<std::string>{"AA:00:00:00:00:00", "BB:00:00:00:00:00", "CC:00:00:00:00:00",
                                             "a0:00:00:00:00:00", "AA:00:00:00:00:00"}));
  EXPECT_EQ(pick_next_init_device(registry, UINT64_MAX), "a0:00:00:00:00:00");  // (2^64 - 1) mod 4 = 3
}

TEST(CheckDeviceReady, RefusesUnknownAndUninitialisedDevices) {
  DeviceRegistry registry;
  add(registry, "AA:00:00:00:00:00", true, false);
  // Neither queued nor initialised, yet it has an entry, so it is refused as syncing and not as
  // unknown.
  add(registry, "BB:00:00:00:00:00", false, false);
  add(registry, "CC:00:00:00:00:00", true, true);
  EXPECT_EQ(check_device_ready(registry, "DD:00:00:00:00:00").error().text, texts::kDeviceNotReady);
  // Ids are matched byte for byte: the lower-case spelling finds no entry although the upper-case
  // one exists.
  EXPECT_EQ(check_device_ready(registry, "aa:00:00:00:00:00").error().text, texts::kDeviceNotReady);
  EXPECT_EQ(check_device_ready(registry, "AA:00:00:00:00:00").error().text, texts::kDeviceSyncing);
  EXPECT_EQ(check_device_ready(registry, "BB:00:00:00:00:00").error().text, texts::kDeviceSyncing);
  EXPECT_TRUE(check_device_ready(registry, "CC:00:00:00:00:00"));
}

}  // namespace
}  // namespace collector::ble
