#pragma once
// A simulated world on a manual clock, with a run time to drive coroutines against it: what the
// tests of the simulated backend (and of the link above it) start from.

#include <gtest/gtest.h>

#include <future>

#include "ble/central/sim/world.h"

namespace collector::ble::sim::testing {

using namespace std::chrono_literals;

inline SimCounterConfig counter_config(std::string_view address, std::string_view clock = "2025-03-14 08:00:00") {
  SimCounterConfig config;
  config.address = *PeripheralId::parse(address);
  config.local_name = "PelmoraCounter-" + std::string(address.substr(12, 2)) + std::string(address.substr(15, 2));
  config.clock = *parse_local_datetime(clock);
  return config;
}

class SimWorldTest : public ::testing::Test {
 protected:
  SimWorldTest() : world_(SimWorld::create(clock_, runtime_.executor(), built_in_advertisement_key())) {}

  // Runs `body` on the run time and waits for it (a hung body fails the test after 20 s).
  template <class F>
  auto run(F body) {
    auto done = asio::co_spawn(runtime_.executor(), body(), asio::use_future);
    if (done.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the coroutine did not finish within 20 s";
      std::abort();
    }
    return done.get();
  }

  // Advances the manual clock and lets the world catch up.
  void advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    world_->tick();
  }

  ManualClock clock_;
  AsyncRuntime runtime_{2};
  std::shared_ptr<SimWorld> world_;
};

}  // namespace collector::ble::sim::testing
