#pragma once
// Reply waits on a manual clock: plugged into `BleLink::wait_until`, a wait ends only when the
// test advances the clock to its deadline, so a 20 s time-out takes no real time and a reply that
// is there can never lose the race to the timer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ble/states.h"
#include "common/async.h"
#include "common/clock.h"

namespace collector::ble::testing {

class ManualDeadlines {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ManualDeadlines(ManualClock& clock) : state_(std::make_shared<State>(clock)) {}

  // For `BleLink::wait_until`.
  std::function<awaitable<void>(TimePoint)> hook() const {
    return [state = state_](TimePoint deadline) { return wait(state, deadline); };
  }

  // Makes the link's pauses advance the clock and its reply waits end by it.
  void drive(BleLink& link) {
    link.pause = [state = state_](std::chrono::milliseconds d) { return pause(state, d); };
    link.wait_until = hook();
  }

  // Advances the clock; every wait whose deadline has come ends.
  void advance(std::chrono::nanoseconds d) { advance(*state_, d); }

  // Waits until `count` waits have begun in all; false after 10 s.
  bool wait_for_waits(std::size_t count) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return state_->deadlines.size() >= count; });
  }

  // The deadline of every wait begun so far, in order.
  std::vector<TimePoint> deadlines() const {
    std::lock_guard lock(state_->mutex);
    return state_->deadlines;
  }

 private:
  struct Pending {
    TimePoint deadline;
    std::shared_ptr<LatchedSignal> signal;
  };
  struct State {
    explicit State(ManualClock& c) : clock(c) {}
    ManualClock& clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TimePoint> deadlines;
    std::vector<Pending> pending;
  };
  static void advance(State& state, std::chrono::nanoseconds d) {
    std::vector<std::shared_ptr<LatchedSignal>> due;
    {
      std::lock_guard lock(state.mutex);
      state.clock.advance(d);
      const auto now = state.clock.mono_now();
      std::erase_if(state.pending, [&](const Pending& p) {
        if (p.deadline > now) return false;
        due.push_back(p.signal);
        return true;
      });
    }
    for (auto& signal : due) signal->fire();
  }

  static awaitable<void> pause(std::shared_ptr<State> state, std::chrono::milliseconds d) {
    advance(*state, d);
    co_return;
  }

  static awaitable<void> wait(std::shared_ptr<State> state, TimePoint deadline) {
    auto signal = std::make_shared<LatchedSignal>();
    {
      std::lock_guard lock(state->mutex);
      state->deadlines.push_back(deadline);
      if (state->clock.mono_now() >= deadline) {
        signal->fire();
      } else {
        state->pending.push_back({deadline, signal});
      }
    }
    state->changed.notify_all();
    co_await signal->wait();
  }

  std::shared_ptr<State> state_;
};

}  // namespace collector::ble::testing
