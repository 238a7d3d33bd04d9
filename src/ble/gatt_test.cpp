// The GATT steps on the simulated adapter: lookup, discovery and the protocol's characteristics,
// connecting with its one rebuild, the lost-connection test, the subscription with its rebuild,
// the held device and the time bound of a backend call. Pauses advance the manual clock, so the
// measured times are exact.

#include <gtest/gtest.h>

#include "ble/central/bounded.h"
#include "ble/gatt_connect.h"
#include "ble/gatt_lookup.h"
#include "ble/gatt_subscribe.h"
#include "ble/held_device.h"
#include "ble/link_test_support.h"
#include "ble/texts.h"

namespace collector::ble::testing {
namespace {

using sim::GattLayout;
using sim::SimCounter;
using sim::SimOp;
using std::chrono::milliseconds;

// Expected without a prefix, both from the lookup itself and from a connect that cannot find its
// device.
constexpr std::string_view kNotFound = texts::kPeripheralNotFound;

// Fixture with one simulated adapter, on which a pause is recorded and added to the clock instead
// of being waited for. A test runs a step to its end through `run` and then compares the recorded
// pauses with the sequence it expects.
class GattTest : public BleLinkTest {
 protected:
  GattTest() {
    world_->add_adapter();
    link_->pause = [this](milliseconds d) -> awaitable<void> {
      {
        // The inner scope ends this lock before the clock moves, so advancing never happens under
        // pauses_mutex_.
        std::lock_guard lock(pauses_mutex_);
        pauses_.push_back(d);
      }
      clock_.advance(d);
      co_return;
    };
    // The adapter has to be added to the world first, because the front of the listing is taken
    // here.
    adapter_ = run([&] { return link_->central->adapters(); })->front();
  }

  // Hands over the recorded pauses and leaves the list empty, so a call returns just what was
  // recorded since the one before. Table tests rely on this to start each case from nothing.
  std::vector<milliseconds> take_pauses() {
    std::lock_guard lock(pauses_mutex_);
    return std::exchange(pauses_, {});
  }

  // Asks the adapter for the peripheral and unwraps the answer, so the counter must already be
  // known to it.
  std::shared_ptr<central::Peripheral> peripheral_of(const SimCounter& counter) {
    const auto id = counter.address();
    return *run([&] { return adapter_->peripheral(id); });
  }

  // Brings a counter into its starting state directly through the peripheral, past the retrying
  // functions, so the setup itself records no pause. A failed ASSERT leaves only this helper, and
  // the calling test goes on after it.
  void connect_and_discover(const SimCounter& counter, bool discover) {
    auto peripheral = peripheral_of(counter);
    ASSERT_TRUE(run([&] { return peripheral->connect(); }));
    if (discover) {
      ASSERT_TRUE(run([&] { return peripheral->discover_services(); }));
    }
  }

  // The id is copied into a local string that stays alive until `run` returns, so the coroutine's
  // use of it does not depend on the caller's buffer.
  Result<ConnectOutcome> connect(std::string_view id) {
    const std::string device_id(id);
    return run([&] { return ble_connect_with_retry(*link_, *adapter_, device_id); });
  }

  std::shared_ptr<central::Adapter> adapter_;
  std::mutex pauses_mutex_;
  std::vector<milliseconds> pauses_;
};

// Lets the case tables give pauses as plain numbers: ms({300, 250}) means 300 ms and then 250 ms.
std::vector<milliseconds> ms(std::initializer_list<int> values) {
  std::vector<milliseconds> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

// ---- Lookup ----------------------------------------------------------------------------------------

TEST_F(GattTest, LookupTriesFifteenTimes150msApart) {
  add_known("C4:7F:0E:11:22:01");
  const struct {
    int listing_failures;
    std::optional<std::uint64_t> resolve_ms;  // none: not found
    // The lookups are the failed listings plus the one that succeeds, up to 15. Two failures give
    // three lookups with two pauses, so 2 * 150 = 300 ms; 14 failures give 14 * 150 = 2100 ms;
    // with 15 failures no try is left.
    int lookups;
  } cases[] = {{0, 0, 1}, {2, 300, 3}, {14, 2100, 15}, {15, std::nullopt, 15}};
  auto adapter = world_->adapter(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing_failures);
    // The lookups of a case use up its injected failures exactly, even the 15 of the last one, so
    // none is left over for the next case or for the lookup after the loop.
    if (c.listing_failures > 0) adapter->fail_next(SimOp::kPeripherals, "org.bluez.Error.NotReady", c.listing_failures);
    // The adapter is shared by all cases and its call count keeps growing, so each case compares
    // the difference.
    const int before = adapter->calls(SimOp::kPeripherals);
    const std::string id = "C4:7F:0E:11:22:01";
    auto resolved = run([&] { return resolve_peripheral_with_retry(*link_, *adapter_, id); });
    EXPECT_EQ(adapter->calls(SimOp::kPeripherals) - before, c.lookups);
    // One pause fewer than lookups: there is none before the first try and none after the last.
    EXPECT_EQ(take_pauses(), std::vector<milliseconds>(c.lookups - 1, milliseconds(150)));
    if (c.resolve_ms) {
      ASSERT_TRUE(resolved) << resolved.error().text;
      EXPECT_EQ(resolved->resolve_ms, *c.resolve_ms);
      EXPECT_EQ(resolved->peripheral->id().text(), id);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().text, kNotFound);
    }
  }

  // The id text must match byte for byte.
  const std::string lower = "c4:7f:0e:11:22:01";
  // Here every listing succeeds and merely lacks the id. That is retried like a failed listing, so
  // the answer comes after 15 tries and the 14 pauses checked below.
  auto missing = run([&] { return resolve_peripheral_with_retry(*link_, *adapter_, lower); });
  EXPECT_EQ(missing.error().text, kNotFound);
  EXPECT_EQ(take_pauses().size(), 14u);
}

// ---- Discovery and the protocol's characteristics -------------------------------------------------

TEST_F(GattTest, DiscoveryAndCharacteristicsByLayout) {
  const std::string write_missing = "未找到写特征 0000ffe1-0000-1000-8000-00805f9b34fb";
  const std::string notify_missing = "未找到通知特征 0000ffe4-0000-1000-8000-00805f9b34fb";
  // A second discovery follows 300 ms after the first only in the layouts where a characteristic
  // is still missing then. If it stays missing, the discovery still succeeds, and the
  // characteristic lookup afterwards reports what was not found. With neither characteristic
  // present, the write one is named.
  const struct {
    const char* address;
    GattLayout layout;
    int discoveries;
    std::vector<milliseconds> pauses;
    std::string expected;  // "write handle | notify handle", or the error text
  } cases[] = {
      {"C4:7F:0E:11:23:01", GattLayout::kStandard, 1, {}, "service0010/char0011 | service0010/char0014"},
      {"C4:7F:0E:11:23:02", GattLayout::kOtherService, 1, {}, "service0020/char0021 | service0020/char0024"},
      {"C4:7F:0E:11:23:03", GattLayout::kDuplicated, 1, {}, "service0010/char0011 | service0010/char0014"},
      {"C4:7F:0E:11:23:04", GattLayout::kAfterSecondDiscovery, 2, ms({300}),
       "service0010/char0011 | service0010/char0014"},
      {"C4:7F:0E:11:23:05", GattLayout::kMissingNotify, 2, ms({300}), notify_missing},
      {"C4:7F:0E:11:23:06", GattLayout::kMissingWrite, 2, ms({300}), write_missing},
      {"C4:7F:0E:11:23:07", GattLayout::kNoService, 2, ms({300}), write_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto counter = add_known(c.address, c.layout);
    // Connected but deliberately not discovered, so discover_count below holds only the
    // discoveries made by the function under test.
    connect_and_discover(*counter, false);
    auto peripheral = peripheral_of(*counter);
    auto discovered = run([&] { return ble_discover_services_retry(*link_, *peripheral); });
    ASSERT_TRUE(discovered) << discovered.error().text;
    EXPECT_EQ(*discovered, 0u) << "the pause between two attempts is no discovery time";
    EXPECT_EQ(counter->discover_count(), c.discoveries);
    EXPECT_EQ(take_pauses(), c.pauses);
    auto found = ble_find_characteristics(*peripheral);
    // Both outcomes are folded into one string, so a single comparison covers the handles as well
    // as the error text.
    EXPECT_EQ(found ? found->write.handle + " | " + found->notify.handle : found.error().text, c.expected);
  }
}

TEST_F(GattTest, DiscoveryFailureTexts) {
  auto first = add_known("C4:7F:0E:11:23:01");
  auto second = add_known("C4:7F:0E:11:23:02", GattLayout::kAfterSecondDiscovery);
  first->fail_next(SimOp::kDiscoverServices, "Operation failed with ATT error: 0x0e");
  // Outcomes are used in the order they are queued. This one lets the first discovery pass, so the
  // failure queued next meets the second discovery, which this layout makes necessary.
  second->succeed_next(SimOp::kDiscoverServices);
  second->fail_next(SimOp::kDiscoverServices, "Not Connected");
  // Called without discovery, because a discovery in the setup would use up the outcomes just
  // queued.
  for (auto& counter : {first, second}) connect_and_discover(*counter, false);

  auto p1 = peripheral_of(*first);
  auto failed = run([&] { return ble_discover_services_retry(*link_, *p1); });
  EXPECT_EQ(failed.error().text, "GATT discover_services 失败：Operation failed with ATT error: 0x0e");
  EXPECT_TRUE(take_pauses().empty()) << "no retry after a failed discovery";
  auto p2 = peripheral_of(*second);
  // The same kind of failure has another prefix in the second attempt, which tells from the text
  // alone how far the discovery got.
  auto retry_failed = run([&] { return ble_discover_services_retry(*link_, *p2); });
  EXPECT_EQ(retry_failed.error().text, "GATT discover_services 重试失败：Not Connected");
}

// ---- Connecting ------------------------------------------------------------------------------------

TEST_F(GattTest, ConnectSequences) {
  // Each case fixes a starting state, an optional fault and the calls that one connect may then
  // make. The counts leave out the calls of the setup.
  const struct {
    const char* name;
    GattLayout layout = GattLayout::kStandard;
    bool connected_before = false;
    bool discovered_before = false;
    std::function<void(SimCounter&)> inject;
    // Also none when a characteristic is still missing after the rebuild: the connect then
    // succeeds, and finding the characteristics is left to the caller's own lookup.
    std::optional<std::string> error;  // none: connected
    // Counts attempts, failed ones too: a connect that fails at once gives 1, a reconnect that
    // fails gives 2.
    int connects = 0;
    int disconnects = 0;
    int discoveries = 0;
    // For a missing characteristic the sequence is connect, discover, 300, discover, disconnect,
    // 250, connect, discover, 300, discover. That makes 2 connects, 1 disconnect, 4 discoveries
    // and the pauses 300, 250, 300.
    std::vector<milliseconds> pauses;
    // True only where the device was connected and its characteristics were already known, so that
    // no discovery was needed.
    bool skipped = false;
  } cases[] = {
      {"connected, characteristics known", GattLayout::kStandard, true, true, {}, {}, 0, 0, 0, {}, true},
      {"connected, not discovered", GattLayout::kStandard, true, false, {}, {}, 0, 0, 1, {}, false},
      {"not connected", GattLayout::kStandard, false, false, {}, {}, 1, 0, 1, {}, false},
      {"characteristic missing after discovery: one rebuild", GattLayout::kMissingNotify, false, false, {}, {}, 2, 1, 4,
       ms({300, 250, 300}), false},
      {"a failing disconnect does not stop the rebuild", GattLayout::kMissingNotify, false, false,
       [](SimCounter& c) { c.fail_next(SimOp::kDisconnect, "Operation already in progress"); }, {}, 2, 1, 4,
       ms({300, 250, 300}), false},
      {"connect fails: no second attempt", GattLayout::kStandard, false, false,
       [](SimCounter& c) { c.fail_next(SimOp::kConnect, "le-connection-abort-by-local"); },
       "连接设备失败（请靠近设备并保持广播）：le-connection-abort-by-local", 1, 0, 0, {}, false},
      {"reconnect fails", GattLayout::kMissingNotify, false, false,
       [](SimCounter& c) {
         // Lets the first connect through so that the failure below meets the reconnect. By then
         // two discoveries, one disconnect and the pauses of 300 and 250 ms have happened.
         c.succeed_next(SimOp::kConnect);
         c.fail_next(SimOp::kConnect, "Page Timeout");
       },
       "重连设备失败：Page Timeout", 2, 1, 2, ms({300, 250}), false},
      {"connection state unreadable", GattLayout::kStandard, false, false,
       [](SimCounter& c) { c.fail_next(SimOp::kIsConnected, "No such object"); }, "检查连接状态失败：No such object", 0,
       0, 0, {}, false},
      {"discovery fails", GattLayout::kStandard, false, false,
       [](SimCounter& c) { c.fail_next(SimOp::kDiscoverServices, "Software caused connection abort"); },
       "GATT discover_services 失败：Software caused connection abort", 1, 0, 1, {}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own counter, so outcomes left in one queue cannot reach the next case.
    // The number fills one digit of the address, which is enough for the nine cases here.
    const std::string id = "C4:7F:0E:11:24:0" + std::to_string(++n);
    auto counter = add_known(id, c.layout);
    if (c.connected_before) connect_and_discover(*counter, c.discovered_before);
    // Faults go in after the setup, which would otherwise use them up, and the call counts are
    // read after that, so the setup's own calls do not show in the differences.
    if (c.inject) c.inject(*counter);
    const int connects = counter->calls(SimOp::kConnect);
    const int disconnects = counter->calls(SimOp::kDisconnect);
    const int discoveries = counter->calls(SimOp::kDiscoverServices);

    auto outcome = connect(id);
    EXPECT_EQ(counter->calls(SimOp::kConnect) - connects, c.connects);
    EXPECT_EQ(counter->calls(SimOp::kDisconnect) - disconnects, c.disconnects);
    EXPECT_EQ(counter->calls(SimOp::kDiscoverServices) - discoveries, c.discoveries);
    EXPECT_EQ(take_pauses(), c.pauses);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().text, *c.error);
    } else {
      ASSERT_TRUE(outcome) << outcome.error().text;
      EXPECT_EQ(outcome->peripheral->id().text(), id);
      EXPECT_EQ(outcome->discover_skipped, c.skipped);
      EXPECT_EQ(outcome->connect_ms, 0u);
      EXPECT_EQ(outcome->discover_ms, 0u) << "pauses are not discovery time";
      EXPECT_TRUE(counter->connected()) << "the connection is left open";
    }
  }
  auto unknown = connect("C4:7F:0E:11:24:99");
  EXPECT_EQ(unknown.error().text, kNotFound);
}

TEST_F(GattTest, ResolveTimeCountsThePausesOfTheLookup) {
  add_known("C4:7F:0E:11:22:01");
  world_->adapter(0)->fail_next(SimOp::kPeripherals, "busy", 3);
  auto outcome = connect("C4:7F:0E:11:22:01");
  ASSERT_TRUE(outcome) << outcome.error().text;
  // Three failed listings mean three pauses before the fourth succeeds: 3 * 150 = 450 ms.
  EXPECT_EQ(outcome->resolve_ms, 450u);
}

// A counter that never answers a connect: the bound ends the call with its own text behind the
// connect prefix, and the radio turn is free again.
TEST_F(GattTest, ConnectThatNeverAnswersGivesUpWithinTheBound) {
  auto counter = add_known("C4:7F:0E:11:22:01");
  counter->set_delay(SimOp::kConnect, std::chrono::hours(1));
  // The bound lives in this wrapper and reaches the peripherals obtained through it; adapter_
  // itself stays as it was. The coroutine below therefore has to use `bounded` throughout.
  auto bounded = central::bounded_adapter(adapter_, milliseconds(100));
  auto outcome = run([&]() -> awaitable<Result<ConnectOutcome>> {
    // The gate is taken before release_held_gatt locks the adapter state, the order held_device.h
    // asks for. The turn is a local of this coroutine, so it is given back when the coroutine
    // ends, on failure as well.
    auto turn = co_await gatt_gate_->mutex.lock();
    const std::string id = "C4:7F:0E:11:22:01";
    co_await release_held_gatt(*adapter_state_, *bounded, id);
    co_return co_await ble_connect_with_retry(*link_, *bounded, id);
  });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "连接设备失败（请靠近设备并保持广播）：connect did not answer within 100 ms");
  // The guard from try_lock is a temporary, so the gate is released again at the end of this
  // statement.
  EXPECT_TRUE(gatt_gate_->mutex.try_lock().has_value()) << "GattGate is free afterwards";
  EXPECT_FALSE(counter->connected());
}

// ---- Subscription ------------------------------------------------------------------------------------

class SubscribeTest : public GattTest {
 protected:
  // Every test starts from a counter that is connected and discovered once, so the counts below
  // include that one connect and one discovery.
  SubscribeTest() {
    counter_ = add_known(kId);
    outcome_ = *connect(kId);
    characteristics_ = *ble_find_characteristics(*outcome_.peripheral);
    // Drops whatever the setup recorded, so the tests see only the pauses of the subscription.
    take_pauses();
  }

  // Passes a copy of the pointer, so outcome_ keeps the original peripheral and a test can compare
  // it with the one returned. A second call starts from that same original, even after a rebuild.
  Result<NotifySubscription> subscribe(const GattCharacteristics& characteristics) {
    const std::string id(kId);
    return run([&] { return ble_subscribe_notify(*link_, *adapter_, id, outcome_.peripheral, characteristics); });
  }

  // The request goes out through the subscription's own peripheral and characteristic, and its
  // reply arrives on the subscription's stream.
  bool flash_through(NotifySubscription& sub) {
    // True only when the write succeeds and the next item within five seconds is exactly the
    // expected reply. A timeout, an ended stream or another value gives false. The stream is
    // already open before the write, so a quick reply finds it waiting.
    return run([&]() -> awaitable<bool> {
      const std::string request(texts::kRequestFlashLed);
      const std::vector<std::uint8_t> bytes(request.begin(), request.end());
      if (!co_await sub.peripheral->write(sub.characteristics.write, bytes, central::WriteType::kWithResponse))
        co_return false;
      auto reply = co_await sub.stream.next_for(std::chrono::seconds(5));
      co_return reply.status == central::NextStatus::kItem &&
          std::string(reply.item->value.begin(), reply.item->value.end()) == texts::kReplyFlashLed;
    });
  }

  static constexpr std::string_view kId = "C4:7F:0E:11:22:01";
  std::shared_ptr<SimCounter> counter_;
  ConnectOutcome outcome_;
  GattCharacteristics characteristics_;
};

TEST_F(SubscribeTest, SubscribesWithoutRebuildWhenTheLinkIsUp) {
  auto sub = subscribe(characteristics_);
  ASSERT_TRUE(sub) << sub.error().text;
  EXPECT_FALSE(sub->rebuilt);
  // Without a rebuild the result carries the very peripheral that was handed in.
  EXPECT_EQ(sub->peripheral, outcome_.peripheral);
  EXPECT_TRUE(flash_through(*sub));
  // Nothing was subscribed before this call, yet the unsubscribe is made anyway; it does not
  // depend on an earlier subscription.
  EXPECT_EQ(counter_->calls(SimOp::kUnsubscribe), 1) << "unsubscribed first";
}

TEST_F(SubscribeTest, OtherFailuresAreAnsweredAtOnce) {
  // Both faults are queued at once but meet different calls. The first call ends at the subscribe
  // and never asks for the stream; the second gets past the subscribe and fails on the stream.
  counter_->fail_next(SimOp::kSubscribe, "Operation not permitted");
  counter_->fail_next(SimOp::kNotifications, "Resource busy");
  EXPECT_EQ(subscribe(characteristics_).error(), (Error{ErrorKind::kGeneral, "订阅通知失败：Operation not permitted"}));
  EXPECT_EQ(subscribe(characteristics_).error(), (Error{ErrorKind::kGeneral, "获取通知流失败：Resource busy"}));
  EXPECT_TRUE(take_pauses().empty());
  // The one connect is the fixture's own; an error of kind kGeneral does not lead to the rebuild.
  EXPECT_EQ(counter_->calls(SimOp::kConnect), 1) << "no reconnect";
}

// The counter drops the link; the backend's own "Not Connected" is recognised and the link is
// rebuilt once. The exchange then writes through the new peripheral and characteristic.
TEST_F(SubscribeTest, ADroppedLinkIsRebuiltAndTheNewHandlesAreUsed) {
  counter_->drop_connection();
  GattCharacteristics stale = characteristics_;
  // Subscribing uses only the notify characteristic, so the false write handle cannot disturb the
  // attempt itself. It would surface in the result if the caller's characteristics were passed on
  // after the rebuild.
  stale.write.handle = "stale-write";
  auto sub = subscribe(stale);
  ASSERT_TRUE(sub) << sub.error().text;
  EXPECT_TRUE(sub->rebuilt);
  EXPECT_EQ(take_pauses(), ms({250}));
  // One connect from the fixture and one from the rebuild.
  EXPECT_EQ(counter_->calls(SimOp::kConnect), 2);
  EXPECT_EQ(counter_->discover_count(), 1) << "the characteristics were kept across the reconnect";
  EXPECT_NE(sub->peripheral, outcome_.peripheral);
  EXPECT_EQ(sub->characteristics.write.handle, "service0010/char0011");
  EXPECT_TRUE(flash_through(*sub));
}

TEST_F(SubscribeTest, OneRebuildOnlyAndItsOwnFailureIsTheAnswer) {
  // One failure is for the first attempt and one for the attempt after the rebuild. Both are used
  // up by the first call, so the second half of the test starts with an empty queue.
  counter_->fail_next(SimOp::kSubscribe, "Not Connected", 2);
  // The second failure after the rebuild is answered as it is, its kind kept behind the prefix.
  EXPECT_EQ(subscribe(characteristics_).error(), (Error{ErrorKind::kNotConnected, "订阅通知失败：Not Connected"}));
  // A single 250 ms pause shows that the second kNotConnected did not start another rebuild.
  EXPECT_EQ(take_pauses(), ms({250}));

  counter_->fail_next(SimOp::kSubscribe, "Connection closed");
  counter_->fail_next(SimOp::kIsConnected, "No such object");  // the disconnect's query: ignored
  counter_->fail_next(SimOp::kIsConnected, "No such object");  // the reconnect's query
  // The first failed query makes disconnect_previous_gatt return without disconnecting, and the
  // rebuild goes on. The second ends the reconnect, whose text comes back as it is, without the
  // subscribe prefix.
  EXPECT_EQ(subscribe(characteristics_).error().text, "检查连接状态失败：No such object");
}

// ---- Held device -------------------------------------------------------------------------------------

TEST_F(GattTest, ReleasingTheHeldDevice) {
  auto a = add_known("C4:7F:0E:11:22:01");
  auto b = add_known("C4:7F:0E:11:22:02");
  // Both counters start connected, so the test can tell a release of the held device from one that
  // drops every link.
  for (auto& counter : {a, b}) connect_and_discover(*counter, false);
  // Reads the record under the adapter state's lock, the way the code under test does.
  auto held = [&] {
    return run([&]() -> awaitable<std::optional<std::string>> {
      auto guard = co_await adapter_state_->mutex.lock();
      co_return adapter_state_->held_device_id;
    });
  };
  auto release_for = [&](const std::string& id) {
    run([&] { return release_held_gatt(*adapter_state_, *adapter_, id); });
  };
  const std::string id_a = "C4:7F:0E:11:22:01";
  const std::string id_b = "C4:7F:0E:11:22:02";

  release_for(id_a);  // nothing held
  run([&] { return hold_gatt_device(*adapter_state_, id_a); });
  release_for(id_a);  // the held device itself
  EXPECT_TRUE(a->connected());
  EXPECT_EQ(held(), id_a);

  // Releasing for the second device disconnects the first and empties the record. The second is
  // not entered in its place, as that takes a call of hold_gatt_device.
  release_for(id_b);
  EXPECT_FALSE(a->connected());
  EXPECT_TRUE(b->connected());
  EXPECT_EQ(held(), std::nullopt);
  // One disconnect over all three releases, so the first two made none.
  EXPECT_EQ(a->calls(SimOp::kDisconnect), 1);
}

}  // namespace
}  // namespace collector::ble::testing
