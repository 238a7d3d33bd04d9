// The connection metrics store and its record, and the connection query on the simulated adapter.

#include <gtest/gtest.h>

#include "ble/connection_query.h"
#include "ble/link_test_support.h"
#include "ble/metrics.h"
#include "ble/texts.h"

namespace collector::ble::testing {
namespace {

using sim::SimOp;

// Builds a sample in which just the total and the skip flag matter; the phase times stay 0.
GattTiming total(std::uint64_t ms, bool skipped = false) {
  GattTiming t;
  t.gatt_total_ms = ms;
  t.discover_skipped = skipped;
  return t;
}

// Below 20 values the index is the last one, so the percentile equals the maximum. 19 and 20 both
// give 18, since ceil(18.05) and ceil(19.0) are both 19; from 20 on the largest value is left out.
TEST(Metrics, P95IndexTable) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 0},   {2, 1},   {5, 4},   {10, 9}, {19, 18},
                                                       {20, 18}, {21, 19}, {40, 37}, {64, 60}};
  for (const auto& [n, index] : cases) EXPECT_EQ(p95_index(n), index) << n;
}

TEST(Metrics, FreshStoreAnswersTheZeroRecordInKeyOrder) {
  MetricsStore store;
  // Goes through the query function rather than the struct, so the comparison covers key names,
  // key order and the null average as well as the zeros.
  const Json json = ble_get_connection_metrics(store);
  EXPECT_EQ(json.dump(),
            R"({"gattSampleCount":0,"initSampleCount":0,"avgResolveMs":0,"avgConnectMs":0,"avgDiscoverMs":0,)"
            R"("avgSetupMs":0,"avgGattTotalMs":0,"p95GattTotalMs":0,"avgInitTotalMs":null,"discoverSkipRatePct":0})");
}

TEST(Metrics, AveragesPercentileAndSkipRate) {
  MetricsStore store;
  GattTiming first{10, 20, 30, 40, 100, true};
  record_gatt_timing(store, first);
  record_gatt_timing(store, GattTiming{11, 21, 31, 41, 300, false});
  // The largest total was recorded second, not last: for three values the index is 2, which would
  // pick 200 if the totals were not sorted first.
  record_gatt_timing(store, GattTiming{0, 0, 0, 0, 200, false});
  const auto m = compute_connection_metrics(store);
  EXPECT_EQ(m.gatt_sample_count, 3u);
  EXPECT_EQ(m.avg_resolve_ms, 7u);  // 21 / 3, truncated
  EXPECT_EQ(m.avg_connect_ms, 13u);
  EXPECT_EQ(m.avg_discover_ms, 20u);
  EXPECT_EQ(m.avg_setup_ms, 27u);
  EXPECT_EQ(m.avg_gatt_total_ms, 200u);
  EXPECT_EQ(m.p95_gatt_total_ms, 300u);
  EXPECT_EQ(m.discover_skip_rate_pct, 33u);
  EXPECT_EQ(m.avg_init_total_ms, std::nullopt);
}

TEST(Metrics, WindowsKeepTheLast64) {
  MetricsStore store;
  // One sample more than the window holds, so exactly one eviction takes place. The totals 2 to 65
  // sum to 2144, and 2144 / 64 truncates to 33; had the first sample stayed and the last been
  // lost, the average would be 32.
  for (std::uint64_t i = 1; i <= 65; ++i) record_gatt_timing(store, total(i));
  auto m = compute_connection_metrics(store);
  EXPECT_EQ(m.gatt_sample_count, 64u);
  EXPECT_EQ(m.avg_gatt_total_ms, (2 + 65) / 2u) << "the first sample went out";
  EXPECT_EQ(m.p95_gatt_total_ms, 62u);  // index 60 of 2..65
}

TEST(Metrics, InitialisationTimes) {
  MetricsStore store;
  ManualClock clock;
  EXPECT_EQ(finish_init_timing(store, clock, "A"), std::nullopt) << "no start noted";
  begin_init_timing(store, clock, "A");
  clock.advance(std::chrono::milliseconds(5));
  begin_init_timing(store, clock, "A");  // a new attempt replaces the start
  begin_init_timing(store, clock, "B");
  // Microseconds show the truncation: A has run 1.999 ms since its second start and reports 1. Had
  // the first start survived, it would report 6.
  clock.advance(std::chrono::microseconds(1999));
  EXPECT_EQ(finish_init_timing(store, clock, "A"), 1u);
  EXPECT_EQ(finish_init_timing(store, clock, "A"), std::nullopt) << "the start was used up";
  clock.advance(std::chrono::milliseconds(1));
  // B began together with A's second attempt and has now run 2.999 ms, so it reports 2. Finishing
  // A in between did not disturb its start.
  EXPECT_EQ(finish_init_timing(store, clock, "B"), 2u);
  const auto m = compute_connection_metrics(store);
  EXPECT_EQ(m.init_sample_count, 2u);
  EXPECT_EQ(m.avg_init_total_ms, 1u);  // (1 + 2) / 2, truncated
  EXPECT_EQ(m.gatt_sample_count, 0u);
  EXPECT_EQ(m.avg_gatt_total_ms, 0u);
}

// ---- ble_is_device_connected -------------------------------------------------------------------

class ConnectionQueryTest : public BleLinkTest {
 protected:
  // The counter is set up as known but not connected, and no adapter is stored yet, so each test
  // decides when the query gets one.
  ConnectionQueryTest() {
    world_->add_adapter();
    auto config = counter_config(kId);
    config.known = true;
    counter_ = world_->add_counter(config);
  }

  // Runs the query coroutine to its end and hands back its result, so the tests can compare
  // answers directly.
  Result<bool> query(std::string id) {
    return run([&] { return ble_is_device_connected(std::move(id), adapter_state_); });
  }

  // Puts the first simulated adapter into the shared state; until this is called the query answers
  // with the missing-adapter error.
  void store_adapter() {
    adapter_state_->adapter = run([&] { return link_->central->adapters(); })->front();
  }

  static constexpr std::string_view kId = "C4:7F:0E:11:22:01";
  std::shared_ptr<sim::SimCounter> counter_;
};

// The steps build on each other: a blank id, no adapter, a listed but unconnected device, then a
// connected one. The failures come last because they need the stored adapter and a device the
// query can find.
TEST_F(ConnectionQueryTest, AnswersFromTheAdaptersPeripheralList) {
  EXPECT_EQ(query(" \u3000 ").error().text, texts::kDeviceIdEmpty) << "checked before the adapter";
  EXPECT_EQ(query(std::string(kId)).error().text, texts::kAdapterMissingQuery);
  store_adapter();
  EXPECT_EQ(query(std::string(kId)), false);
  // Connects through the same stored adapter that the query reads, so the next answer changes to
  // true with no other state touched.
  ASSERT_TRUE(run([&]() -> awaitable<Status> {
    auto p = co_await adapter_state_->adapter->peripheral(counter_->address());
    co_return co_await (*p)->connect();
  }));
  // Surrounding blanks are trimmed before the comparison, while letter case is left as it is.
  EXPECT_EQ(query("  " + std::string(kId) + "\t"), true);
  EXPECT_EQ(query("c4:7f:0e:11:22:01"), false) << "ids match byte for byte";
  EXPECT_EQ(query("C4:7F:0E:11:22:99"), false) << "an unknown device is no error";

  world_->adapter(0)->fail_next(SimOp::kPeripherals, "org.bluez.Error.NotReady");
  EXPECT_EQ(query(std::string(kId)).error().text, "枚举 BLE 外围设备列表失败：org.bluez.Error.NotReady");
  // The list failure set up above was used up by the previous query, so this one gets past the
  // list and fails at the connection check, which has its own message.
  counter_->fail_next(SimOp::kIsConnected, "No such object");
  EXPECT_EQ(query(std::string(kId)).error().text, "检查连接状态失败：No such object");
}

}  // namespace
}  // namespace collector::ble::testing
