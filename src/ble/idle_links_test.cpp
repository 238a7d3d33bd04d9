// Idle links on a simulated adapter that allows three links at once, with counters that stop
// advertising while connected (both as real hardware commonly behaves), in real time: the
// initialisation worker gets through 20 counters and none of them stays silent for good.

#include "ble/idle_links.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "ble/link_test_support.h"
#include "ble/texts.h"

namespace collector::ble::testing {
namespace {

constexpr int kCounters = 20;

std::string address_of(int i) {
  constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("C4:7F:0E:11:30:") + kHex[i / 16] + kHex[i % 16];
}

class IdleLinksTest : public BleLinkTest {
 protected:
  // The world of this test runs on the real clock, and so does the link over it.
  IdleLinksTest() : real_world_(sim::SimWorld::create(system_clock(), runtime_.executor(), built_in_advertisement_key())) {
    sim::SimAdapterConfig adapter;
    adapter.connection_limit = 3;
    real_world_->add_adapter(adapter);
    for (int i = 0; i < kCounters; ++i) {
      auto config = counter_config(address_of(i));
      config.stored_name = "Wheel " + std::to_string(i);
      config.silent_while_connected = true;
      config.advertise_every = 200ms;
      config.bout = sim::SimBout{std::chrono::seconds(3600), std::chrono::seconds(3600), 600};  // 10 laps a second
      real_world_->add_counter(config);
    }
    real_link_ = std::make_shared<BleLink>(real_world_->central(), built_in_advertisement_key(), system_clock(),
                                           runtime_.executor());
    real_link_->scan_pass_wait = 20ms;
  }

  ~IdleLinksTest() override {
    running_->clear();
    eventually([&] { return !running_->task_slot.is_locked(); });
  }

  std::shared_ptr<sim::SimWorld> real_world_;
  std::shared_ptr<BleLink> real_link_;
};

// Whether `id` sent a device event after its device-init-ready notice, and then one with more laps
// than that (it was let go and advertises again); `before` bounds the search to the events ahead
// of that index.
bool heard_again_after_init(const std::vector<std::pair<std::string, Json>>& events, const std::string& id,
                            std::size_t before = SIZE_MAX) {
  bool initialised = false;
  std::optional<int> count_at_init;
  for (std::size_t i = 0; i < events.size() && i < before; ++i) {
    const auto& [name, payload] = events[i];
    if (name == texts::kEventInitReady && payload["deviceId"] == id) initialised = true;
    if (!initialised || name != texts::kEventDevice || payload["id"] != id) continue;
    const int count = payload["todayCount"];
    if (!count_at_init) count_at_init = count;
    if (count > *count_at_init) return true;
  }
  return false;
}

TEST_F(IdleLinksTest, TwentyCountersKeepReportingLapsWhileTheyInitialise) {
  real_world_->start_ticking(20ms);
  ASSERT_TRUE(ble_start_scan(host_, running_, link_states(real_link_)));
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (events_->payloads(texts::kEventInitReady).size() < kCounters && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const auto ready = events_->payloads(texts::kEventInitReady);
  ASSERT_EQ(ready.size(), static_cast<std::size_t>(kCounters)) << "every counter is initialised";
  const std::string first = ready.front()["deviceId"];
  const std::string held = ready.back()["deviceId"];

  // While the others are still being initialised, the first one already advertises its laps again.
  const auto events = events_->all();
  std::size_t last_ready = 0;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].first == texts::kEventInitReady) last_ready = i;
  EXPECT_TRUE(heard_again_after_init(events, first, last_ready));

  // Every counter but the held one (kept for the next command to it) is let go and heard again;
  // the held one is the only link left open.
  EXPECT_TRUE(eventually([&] {
    const auto now = events_->all();
    for (int i = 0; i < kCounters; ++i)
      if (address_of(i) != held && !heard_again_after_init(now, address_of(i))) return false;
    return true;
  })) << "a counter stayed silent";
  EXPECT_TRUE(eventually([&] {
    for (const auto& counter : real_world_->counters())
      if (counter->connected() != (counter->address().text() == held)) return false;
    return true;
  }));
}

}  // namespace
}  // namespace collector::ble::testing
