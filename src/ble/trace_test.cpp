/*
 * Checks the trace lines from the bare JSON conversion up to the events a fake host records. The
 * fixture tests drive a stop request and a simulated counter, then read back the recorded
 * payloads, so wording, key order and nulls are compared as the page would receive them.
 */
#include "ble/trace.h"

#include <gtest/gtest.h>

#include "ble/link_test_support.h"
#include "ble/scan_control.h"

namespace collector::ble::testing {
namespace {

// The comparison is order-sensitive, so this list must follow the assignments in to_json.
const std::vector<std::string> kEntryKeys{"iso", "trace", "id", "localName", "rssi", "detail"};

TEST(BleDebugLogEntry, WritesItsKeysInOrderWithNullsAndRepairedTexts) {
  // 0xC3 opens a two-byte sequence but "(" cannot continue it, so that one byte becomes U+FFFD (EF
  // BF BD) and "(" survives. 0xFF is never valid in UTF-8.
  const BleDebugLogEntry line{"2025-03-08 00:00:03", "mfg_data", "A4:C1:38:0B:7E:21", "Pelmora\xC3(", -67, "x\xFFy"};
  const Json json = to_json(line);
  EXPECT_EQ(keys_of(json), kEntryKeys);
  EXPECT_EQ(json["rssi"], -67);
  // Equality alone would also accept -67.0, so the type is checked separately.
  EXPECT_TRUE(json["rssi"].is_number_integer());
  EXPECT_EQ(json["localName"], "Pelmora\xEF\xBF\xBD(");
  EXPECT_EQ(json["detail"], "x\xEF\xBF\xBDy");

  const Json bare = to_json(BleDebugLogEntry{"2025-03-08 00:00:03", "discovered", "A4:C1:38:0B:7E:21", {}, {}, {}});
  EXPECT_EQ(bare.dump(), R"({"iso":"2025-03-08 00:00:03","trace":"discovered","id":"A4:C1:38:0B:7E:21",)"
                         R"("localName":null,"rssi":null,"detail":null})");
}

TEST(LocalTimeText, HasNoLetterTNoFractionAndNoZone) {
  db::testing::ScopedTimeZone zone("UTC");
  // 1741392003 s is 00:00:03 UTC on 2025-03-08; the extra 250 ms must not show in the text.
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1741392003'250)));
  EXPECT_EQ(local_time_text(clock), "2025-03-08 00:00:03");
}

class TraceTest : public BleLinkTest {};

TEST_F(TraceTest, StopRequestLineWithoutADevice) {
  // Only the running flag is set; no scan task is started for this line.
  running_->try_start();
  ASSERT_TRUE(ble_stop_scan(*host_, *running_));
  const auto lines = events_->payloads("ble-debug-log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].dump(), R"({"iso":"2025-03-14 09:30:00","trace":"scan_stop_req","id":"—","localName":null,)"
                             R"("rssi":null,"detail":"停止扫描标记已发送。"})");
}

TEST_F(TraceTest, PeripheralLineReadsNameAndSignalStrengthNow) {
  world_->add_adapter();
  auto counter = world_->add_counter(counter_config("A4:C1:38:0B:7E:21"));
  counter->set_rssi(-67);
  auto adapter = run([&] { return link_->central->adapters(); })->front();
  const auto id = counter->address();

  // Not yet known to the adapter: both absent.
  run([&] { return push_peripheral_debug_log(*adapter, *host_, "discovered", id); });
  // Known, then unreadable, then readable.
  auto session = run([&]() -> awaitable<std::unique_ptr<central::ScanSession>> {
    const central::ScanFilter every_advertisement;
    auto opened = co_await adapter->start_scan(every_advertisement);
    co_return opened ? std::move(*opened) : nullptr;
  });
  // A step of zero length: no clock time passes before the reads below.
  advance(0s);
  counter->set_properties_unreadable(true);
  run([&] { return push_peripheral_debug_log(*adapter, *host_, "updated", id); });
  counter->set_properties_unreadable(false);
  run([&] { return push_peripheral_debug_log(*adapter, *host_, "connected", id); });

  const auto lines = events_->payloads("ble-debug-log");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(keys_of(line), kEntryKeys);
    // The id comes from the argument, not from the read, so it is present even when the read
    // fails.
    EXPECT_EQ(line["id"], "A4:C1:38:0B:7E:21");
    EXPECT_TRUE(line["detail"].is_null());
  }
  // Same nulls by two routes: first the lookup finds no peripheral, then the property read fails.
  EXPECT_TRUE(lines[0]["localName"].is_null() && lines[0]["rssi"].is_null());
  EXPECT_TRUE(lines[1]["localName"].is_null() && lines[1]["rssi"].is_null());
  EXPECT_EQ(lines[2]["localName"], "PelmoraCounter-7E21");
  EXPECT_EQ(lines[2]["rssi"], -67);
}

}  // namespace
}  // namespace collector::ble::testing
