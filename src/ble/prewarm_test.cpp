// The connection prewarm on the simulated adapter: one task per device, what it does to the
// device, its entry and completion signal on every way out, and its turn at GattGate.

#include "ble/prewarm.h"

#include <gtest/gtest.h>

#include "ble/central/bounded.h"
#include "ble/held_device.h"
#include "ble/link_test_support.h"

namespace collector::ble::testing {
namespace {

using sim::GattLayout;
using sim::SimCounter;
using sim::SimOp;
using std::chrono::milliseconds;

constexpr std::string_view kId = "C4:7F:0E:11:22:01";

TEST(PrewarmState, InsertsOnlyWhereNoneIsAndRemovesOnlyItsOwnEntry) {
  PrewarmState state;
  auto first = state.try_begin(kId);
  ASSERT_TRUE(first);
  EXPECT_EQ(state.try_begin(kId), nullptr) << "a second prewarm of the same device is refused";
  EXPECT_EQ(state.find(kId), first);

  // An end that is not the entry's own (a task whose entry was already replaced) leaves it alone.
  const auto stranger = std::make_shared<LatchedSignal>();
  state.end(kId, stranger);
  EXPECT_EQ(state.find(kId), first);

  state.end(kId, first);
  EXPECT_EQ(state.find(kId), nullptr);
  auto second = state.try_begin(kId);
  ASSERT_TRUE(second);
  state.end(kId, first) /* the first task's end, late */;
  EXPECT_EQ(state.find(kId), second);
  EXPECT_EQ(state.size(), 1u);
}

class PrewarmTest : public BleLinkTest {
 protected:
  PrewarmTest() {
    world_->add_adapter();
    link_->pause = [this](milliseconds d) -> awaitable<void> {
      pauses_ += 1;
      clock_.advance(d);
      co_return;
    };
    adapter_ = run([&] { return link_->central->adapters(); })->front();
  }

  void spawn(std::string_view id, std::shared_ptr<central::Adapter> adapter = nullptr) {
    spawn_ble_prewarm(link_, prewarm_, adapter ? adapter : adapter_, std::string(id), gatt_gate_, adapter_state_);
  }

  // Waits until no prewarm runs and GattGate is free.
  bool settled() {
    return eventually([&] { return prewarm_->size() == 0 && !gatt_gate_->mutex.is_locked(); });
  }

  std::optional<std::string> held_device() {
    return run([&]() -> awaitable<std::optional<std::string>> {
      auto guard = co_await adapter_state_->mutex.lock();
      co_return adapter_state_->held_device_id;
    });
  }

  std::shared_ptr<central::Adapter> adapter_;
  std::atomic<int> pauses_{0};
};

TEST_F(PrewarmTest, ConnectsAndDiscoversANewDeviceAndReportsNothing) {
  auto counter = add_known(kId);
  spawn(kId);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(counter->connected());
  EXPECT_EQ(counter->calls(SimOp::kConnect), 1);
  EXPECT_EQ(counter->discover_count(), 1);
  EXPECT_TRUE(events_->payloads("ble-debug-log").empty());
  EXPECT_EQ(held_device(), std::nullopt) << "the prewarm holds no device";
  EXPECT_EQ(compute_connection_metrics(*metrics_).gatt_sample_count, 0u);
}

TEST_F(PrewarmTest, EveryWayOutFreesTheGateTheEntryAndTheWaiters) {
  const struct {
    const char* name;
    std::function<void(SimCounter&)> arrange;
    int connects;
    int discoveries;
    int pauses;
  } cases[] = {
      {"characteristics already known: no connect", [&](SimCounter& c) {
         auto p = *run([&] { return adapter_->peripheral(c.address()); });
         ASSERT_TRUE(run([&] { return p->connect(); }));
         ASSERT_TRUE(run([&] { return p->discover_services(); }));
         ASSERT_TRUE(run([&] { return p->disconnect(); }));
       }, 0, 0, 0},
      {"connected already: discovery only", [&](SimCounter& c) {
         auto p = *run([&] { return adapter_->peripheral(c.address()); });
         ASSERT_TRUE(run([&] { return p->connect(); }));
       }, 0, 1, 0},
      {"connection state unreadable: connects", [&](SimCounter& c) { c.fail_next(SimOp::kIsConnected, "busy"); }, 1,
       1, 0},
      {"connect fails", [&](SimCounter& c) { c.fail_next(SimOp::kConnect, "le-connection-abort-by-local"); }, 1, 0, 0},
      {"discovery fails", [&](SimCounter& c) { c.fail_next(SimOp::kDiscoverServices, "ATT error"); }, 1, 1, 0},
      {"out of range: 15 lookups, 14 pauses", [&](SimCounter&) {
         world_->adapter(0)->fail_always(SimOp::kPeripherals, "gone");
       }, 0, 0, 14},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "C4:7F:0E:11:22:1" + std::to_string(n++);
    auto counter = add_known(id);
    c.arrange(*counter);
    const int connects_before = counter->calls(SimOp::kConnect);
    const int discoveries_before = counter->calls(SimOp::kDiscoverServices);
    pauses_ = 0;
    auto gate = *gatt_gate_->mutex.try_lock();  // keeps the prewarm from ending before the look-up
    spawn(id);
    auto done = prewarm_->find(id);
    ASSERT_TRUE(done);
    gate.unlock();
    ASSERT_TRUE(run([&]() -> awaitable<bool> { co_return co_await with_deadline(done->wait(), 10s); }));
    EXPECT_EQ(prewarm_->find(id), nullptr) << "the entry goes before the waiters wake";
    ASSERT_TRUE(settled());
    EXPECT_EQ(counter->calls(SimOp::kConnect) - connects_before, c.connects);
    EXPECT_EQ(counter->calls(SimOp::kDiscoverServices) - discoveries_before, c.discoveries);
    EXPECT_EQ(pauses_.load(), c.pauses);
    world_->adapter(0)->fail_always(SimOp::kPeripherals, "");
  }
}

// The worker looks the entry up, then waits on its signal: a prewarm that ends in between must
// not leave it waiting.
TEST_F(PrewarmTest, AWaiterThatComesAfterTheEndReturnsAtOnce) {
  add_known(kId);
  auto gate = *gatt_gate_->mutex.try_lock();  // keeps the prewarm from ending before the look-up
  spawn(kId);
  auto looked_up = prewarm_->find(kId);
  ASSERT_TRUE(looked_up);
  gate.unlock();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(run([&]() -> awaitable<bool> { co_return co_await with_deadline(looked_up->wait(), 10s); }));
  EXPECT_TRUE(run([&]() -> awaitable<bool> {
    co_return co_await with_deadline(wait_prewarm_finished(*prewarm_, kId), 10s);
  })) << "no prewarm registered: no wait";
}

TEST_F(PrewarmTest, ASecondSpawnWhileOneRunsStartsNoSecondTask) {
  auto counter = add_known(kId);
  auto gate = *gatt_gate_->mutex.try_lock();
  spawn(kId);
  auto first = prewarm_->find(kId);
  spawn(kId);
  spawn(kId);
  EXPECT_EQ(prewarm_->find(kId), first);
  gate.unlock();
  ASSERT_TRUE(settled());
  EXPECT_EQ(counter->calls(SimOp::kConnect), 1);
  EXPECT_EQ(world_->adapter(0)->calls(SimOp::kPeripherals), 1) << "one lookup: one task";

  spawn(kId);  // after the end a new first advertisement prewarms again (characteristics known now)
  ASSERT_TRUE(settled());
  EXPECT_EQ(world_->adapter(0)->calls(SimOp::kPeripherals), 2);
  EXPECT_EQ(counter->calls(SimOp::kConnect), 1);
}

// A device command takes GattGate for its exchange: one started while a prewarm connects waits
// until the prewarm has ended.
TEST_F(PrewarmTest, ACommandStartedDuringAPrewarmWaitsForIt) {
  auto counter = add_known(kId);
  counter->set_delay(SimOp::kConnect, std::chrono::hours(1));
  spawn(kId, central::bounded_adapter(adapter_, milliseconds(1000)));
  ASSERT_TRUE(eventually([&] { return counter->calls(SimOp::kConnect) == 1; }));
  EXPECT_TRUE(gatt_gate_->mutex.is_locked());
  // The prewarm frees the gate just before it drops its entry, so the turn proves the prewarm's
  // work is over (its connect gave up) and the entry goes right after.
  const bool connect_gave_up = run([&]() -> awaitable<bool> {
    auto turn = co_await gatt_gate_->mutex.lock();
    co_return !counter->connected() && counter->calls(SimOp::kConnect) == 1;
  });
  EXPECT_TRUE(connect_gave_up);
  EXPECT_TRUE(eventually([&] { return prewarm_->find(kId) == nullptr; }));
}

TEST_F(PrewarmTest, ReleasesTheHeldDeviceFirst) {
  auto held = add_known("C4:7F:0E:11:22:09");
  add_known(kId);
  auto p = *run([&] { return adapter_->peripheral(held->address()); });
  ASSERT_TRUE(run([&] { return p->connect(); }));
  run([&] { return hold_gatt_device(*adapter_state_, "C4:7F:0E:11:22:09"); });
  spawn(kId);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(held->connected());
  EXPECT_EQ(held_device(), std::nullopt);
}

}  // namespace
}  // namespace collector::ble::testing
