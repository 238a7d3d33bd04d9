// A soak of the whole BLE link on the simulated adapter: many counters, failures and delays
// injected at random, dropped links, scans started and stopped, device commands issued at random,
// for a fixed number of steps. After every step: the registry's flags agree with each other, every
// command issued has answered, GattGate can be taken, and once a scan has stopped nothing of it
// is left: no scan task, no worker, no prewarm, and the gate free. Built a second time under
// ThreadSanitizer (tests/tsan), where it looks for data races as well.
//
// Time is compressed: the GATT steps' pauses advance the manual clock without waiting, reply
// waits end after a few real milliseconds, backend calls are bounded at 300 ms and worker passes
// are 2 ms apart.

#include <gtest/gtest.h>

#include <random>

#include "ble/device_commands.h"
#include "ble/link_test_support.h"
#include "ble/prewarm.h"
#include "ble/readiness.h"

namespace collector::ble::testing {
namespace {

using sim::ReplyVariant;
using sim::SimCounter;
using sim::SimOp;
using std::chrono::milliseconds;

constexpr int kCounters = 10;
constexpr int kSteps = 1000;

constexpr SimOp kFailingOps[] = {SimOp::kIsConnected, SimOp::kConnect,   SimOp::kDisconnect,
                                 SimOp::kDiscoverServices, SimOp::kWrite, SimOp::kWriteWithoutResponse,
                                 SimOp::kSubscribe,   SimOp::kUnsubscribe, SimOp::kNotifications};
constexpr ReplyVariant kReplies[] = {ReplyVariant::kNormal,    ReplyVariant::kLowerCase, ReplyVariant::kTrailingNuls,
                                     ReplyVariant::kJunkFirst, ReplyVariant::kSplit,     ReplyVariant::kSilence,
                                     ReplyVariant::kStreamClosed};

std::string address_of(int i) {
  char text[18];
  std::snprintf(text, sizeof text, "C4:7F:0E:11:30:%02X", i);
  return text;
}

class SoakTest : public BleLinkTest {
 protected:
  SoakTest() {
    world_->add_adapter();
    link_->call_limit = milliseconds(300);
    link_->pause = [this](milliseconds d) -> awaitable<void> {
      clock_.advance(d);
      co_return;
    };
    link_->pass_pause = [this](milliseconds) -> awaitable<void> {
      co_await sleep_for(milliseconds(2));
      ++passes_;
    };
    link_->wait_until = [](std::chrono::steady_clock::time_point) { return sleep_for(milliseconds(5)); };
    for (int i = 0; i < kCounters; ++i) {
      auto config = counter_config(address_of(i));
      config.stored_name = i % 3 == 0 ? "" : "Wheel " + std::to_string(i);
      config.advertise_every = milliseconds(500 + 100 * i);
      counters_.push_back(world_->add_counter(config));
    }
  }

  std::shared_ptr<SimCounter>& any_counter() { return counters_[pick(counters_.size())]; }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // One command of the page on a random device (now and then one the registry does not know).
  void issue_command() {
    const std::string id = pick(8) == 0 ? "C4:7F:0E:11:3F:FF" : any_counter()->address().text();
    switch (pick(3)) {
      case 0:
        commands_.push_back(asio::co_spawn(
            runtime_.executor(),
            [=, this]() -> awaitable<void> {
              (void)co_await ble_sync_device_time(id, adapter_state_, gatt_gate_, registry_, link_);
            },
            asio::use_future));
        break;
      case 1:
        commands_.push_back(asio::co_spawn(
            runtime_.executor(),
            [=, this]() -> awaitable<void> {
              (void)co_await ble_flash_device_led(host_, id, adapter_state_, gatt_gate_, registry_, link_);
            },
            asio::use_future));
        break;
      default: {
        const std::string name = "Soak " + std::to_string(++names_);
        commands_.push_back(asio::co_spawn(
            runtime_.executor(),
            [=, this]() -> awaitable<void> {
              (void)co_await ble_set_device_name(host_, id, name, adapter_state_, gatt_gate_, registry_, link_);
            },
            asio::use_future));
        break;
      }
    }
  }

  void random_step() {
    switch (pick(10)) {
      case 0:
        if (!running_->is_set()) start_scan();
        break;
      case 1:
        if (running_->is_set() && pick(4) == 0) stop_scan();
        break;
      case 2:
        any_counter()->fail_next(kFailingOps[pick(std::size(kFailingOps))], "soak failure",
                                 static_cast<int>(pick(3)) + 1);
        break;
      case 3:
        if (pick(2) == 0) {
          world_->adapter(0)->fail_next(SimOp::kPeripherals, "soak listing failure");
        } else {
          any_counter()->set_delay(kFailingOps[pick(std::size(kFailingOps))], milliseconds(pick(15)));
        }
        break;
      case 4:
        any_counter()->drop_connection();
        break;
      case 5:
        any_counter()->set_reply(kReplies[pick(std::size(kReplies))]);
        break;
      case 6:
        any_counter()->set_in_range(pick(4) != 0);
        break;
      case 7:
      case 8:
        for (std::size_t n = pick(3) + 1; n > 0; --n) issue_command();
        break;
      default:
        break;
    }
    advance(milliseconds(100 + pick(900)));
    // Let a running scan's worker take a few turns between two steps.
    if (running_->is_set()) {
      const auto until = passes_.load() + 3;
      ASSERT_TRUE(eventually([&] { return passes_.load() >= until || !running_->is_set(); }));
    }
  }

  // The flags of every entry agree, whatever runs at the moment.
  void expect_consistent_registry() {
    registry_->for_each([&](const std::string& id, const DeviceRegistryEntry& e) {
      if (e.init_ready) {
        EXPECT_FALSE(e.queued) << id;
        EXPECT_TRUE(e.clock_synced) << id;
        EXPECT_EQ(e.init_retry_pass, std::nullopt) << id;
      }
      if (e.queued) {
        EXPECT_TRUE(e.adv.has_value()) << id << ": queued without an advertisement";
      }
    });
  }

  // Every command issued so far has answered, and the gate can be taken.
  void expect_nothing_stuck() {
    for (auto& done : commands_) ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "a command hangs";
    commands_.clear();
    const bool gate_taken = run([&]() -> awaitable<bool> {
      co_return co_await with_deadline([&]() -> awaitable<void> { auto turn = co_await gatt_gate_->mutex.lock(); }(),
                                       std::chrono::seconds(30));
    });
    ASSERT_TRUE(gate_taken) << "GattGate is never released";
  }

  // With no scan running: the scan task, its worker and every prewarm end, and the gate is free.
  void expect_scan_wound_down() {
    ASSERT_TRUE(eventually([&] {
      return !running_->task_slot.is_locked() && prewarm_->size() == 0 && registry_.use_count() == kRegistryOwners;
    })) << "a task of the stopped scan is left (registry holders: " << registry_.use_count() << ")";
    EXPECT_FALSE(gatt_gate_->mutex.is_locked());
  }

  // The test and the application's state registry hold the registry; nobody else once all is over.
  static constexpr long kRegistryOwners = 2;

  std::mt19937 random_{20251217};
  std::vector<std::shared_ptr<SimCounter>> counters_;
  std::vector<std::future<void>> commands_;
  int names_ = 0;
  std::atomic<std::uint64_t> passes_{0};
};

TEST_F(SoakTest, TheLinkStaysConsistentUnderRandomLoad) {
  ASSERT_EQ(registry_.use_count(), kRegistryOwners);
  start_scan();
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    ASSERT_NO_FATAL_FAILURE(random_step());
    expect_consistent_registry();
    ASSERT_NO_FATAL_FAILURE(expect_nothing_stuck());
    if (!running_->is_set()) {
      ASSERT_NO_FATAL_FAILURE(expect_scan_wound_down());
    }
    if (HasFailure()) break;
  }
  if (running_->is_set()) stop_scan();
  ASSERT_NO_FATAL_FAILURE(expect_scan_wound_down());
  expect_consistent_registry();

  std::cerr << "soak: " << kSteps << " steps, " << events_->traces("scan_stop").size() << " scans, "
            << events_->payloads("device-init-ready").size() << " initialisations, "
            << events_->payloads("device-name-updated").size() << " name updates, "
            << events_->payloads("flash-led-started").size() << " flashes\n";
  // The soak did reach the interesting states.
  EXPECT_FALSE(events_->payloads("device-init-ready").empty());
  EXPECT_FALSE(events_->traces("scan_stop").empty());
}

}  // namespace
}  // namespace collector::ble::testing
