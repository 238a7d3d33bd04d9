/*
 * Exercises the mutex, the signal, the deadline race and the pool. Coroutine cases either go
 * through run, which drives them on one thread so their shared locals need no locking, or use
 * AsyncRuntime's real threads. Short sleeps let spawned tasks reach their queues before the test
 * acts, and results come back as values that the test body then checks.
 */
#include "common/async.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace collector {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a fresh single-threaded io_context to completion and returns its value.
template <class T>
T run(std::function<awaitable<T>()> body) {
  asio::io_context io;
  std::promise<T> result;
  asio::co_spawn(io, body(), [&](std::exception_ptr e, T value) {
    if (e) result.set_exception(e);
    else result.set_value(std::move(value));
  });
  // Returns once no work is left, so the promise is set by then and get() does not block. An
  // exception that escaped `body` is rethrown from get().
  io.run();
  return result.get_future().get();
}

TEST(AsyncMutex, HandsOverInArrivalOrder) {
  auto order = run<std::vector<int>>([]() -> awaitable<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex mutex;
    std::vector<int> order;
    // Held while the tasks start, so that all of them have to queue.
    auto first = co_await mutex.lock();
    for (int i = 1; i <= 4; ++i) {
      // The lambda is passed uncalled, so co_spawn keeps the closure, and the captured `i` with
      // it, for as long as the coroutine runs.
      asio::co_spawn(ex, [&mutex, &order, i]() -> awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(i);
        co_await sleep_for(1ms);
      }, asio::detached);
    }
    co_await sleep_for(5ms);  // all four are queued now
    EXPECT_FALSE(mutex.try_lock().has_value());
    first.unlock();
    while (order.size() < 4) co_await sleep_for(1ms);
    // The loop above ends when the fourth task has pushed its number, while that task still sleeps
    // with the guard. Queuing behind it waits for its release.
    auto last = co_await mutex.lock();
    co_return order;
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(AsyncMutex, TryLockAndRelease) {
  AsyncMutex mutex;
  auto a = mutex.try_lock();
  ASSERT_TRUE(a);
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());
  // Destroying the guard unlocks; with nobody queued, `locked` goes back to false.
  a.reset();
  EXPECT_FALSE(mutex.is_locked());
  auto b = mutex.try_lock();
  EXPECT_TRUE(b && b->owns_lock());
}

TEST(AsyncMutex, CancelledWaiterNeverOwnsTheLock) {
  auto outcome = run<std::string>([]() -> awaitable<std::string> {
    AsyncMutex mutex;
    auto held = co_await mutex.lock();
    // The waiter loses a deadline race and is cancelled while queued.
    auto timed = co_await with_deadline(mutex.lock(), 5ms);
    if (timed) co_return "waiter got the lock while it was held";
    held.unlock();
    // Had the cancelled waiter stayed queued, the lock would now belong to it.
    auto again = mutex.try_lock();
    co_return again ? "ok" : "lock was handed to a cancelled waiter";
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(LatchedSignal, WaitBeforeAndAfterFiring) {
  auto outcome = run<int>([]() -> awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    LatchedSignal signal;
    int woken = 0;
    for (int i = 0; i < 3; ++i)
      asio::co_spawn(ex, [&]() -> awaitable<void> {
        co_await signal.wait();
        ++woken;
      }, asio::detached);
    co_await sleep_for(2ms);
    EXPECT_EQ(woken, 0);
    signal.fire();
    signal.fire();  // a second fire is harmless
    co_await sleep_for(2ms);
    EXPECT_TRUE(signal.fired());
    // A wait that starts after the signal fired returns at once.
    const bool in_time = co_await with_deadline(signal.wait(), 1s);
    // 3 shows that each waiter resumed exactly once despite two fires; -1 would mean that the late
    // wait timed out.
    co_return in_time ? woken : -1;
  });
  EXPECT_EQ(outcome, 3);
}

TEST(WithDeadline, BothWays) {
  auto outcome = run<std::string>([]() -> awaitable<std::string> {
    auto fast = co_await with_deadline([]() -> awaitable<int> {
      co_await sleep_for(1ms);
      co_return 7;
    }(), 2s);
    // The 10 s sleep is cancelled after 5 ms, and the race returns when that sleep has ended, so
    // the case does not take seconds.
    auto slow = co_await with_deadline([]() -> awaitable<int> {
      co_await sleep_for(10s);
      co_return 8;
    }(), 5ms);
    const bool void_in_time = co_await with_deadline(sleep_for(1ms), 2s);
    const bool void_late = co_await with_deadline(sleep_for(10s), 5ms);
    std::string r = std::to_string(fast.value_or(-1)) + " " + (slow ? "late-value" : "timeout") + " " +
                    (void_in_time ? "done" : "timeout") + " " + (void_late ? "done" : "timeout");
    co_return r;
  });
  EXPECT_EQ(outcome, "7 timeout done timeout");
}

TEST(WithDeadline, AnExceptionEndsTheRaceAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(run<int>([]() -> awaitable<int> {
                 auto r = co_await with_deadline([]() -> awaitable<int> {
                   // The co_return below makes this lambda a coroutine, so the throw happens when
                   // the race awaits it, not when the lambda is called.
                   throw std::runtime_error("broken");
                   co_return 1;
                 }(), 10s);
                 co_return r.value_or(0);
               }),
               std::runtime_error);
  // The limit is 10 s, so finishing under 5 s shows that the failure cancelled the timer instead
  // of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A race whose caller gives up (here: loses a race of its own) ends both of its sides before it
// returns, on the pool as on one thread, so whatever the sides borrow outlives them.
TEST(WithDeadline, ACallerGivingUpEndsBothSidesFirst) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    AsyncRuntime runtime(threads);
    auto outcome = asio::co_spawn(
        runtime.executor(),
        []() -> awaitable<std::string> {
          LatchedSignal never;
          std::atomic<int> ended = 0;
          auto side = [&]() -> awaitable<void> {
            // The destructor also runs when wait() throws on cancellation, so `ended` counts the
            // sides that have really unwound.
            struct Count {
              std::atomic<int>& n;
              ~Count() { ++n; }
            } count{ended};
            co_await never.wait();
          };
          // The race needs a value type for its optional, so this wraps side() and returns an int;
          // the count still comes from side().
          auto valued_side = [&]() -> awaitable<int> {
            co_await side();
            co_return 1;
          };
          // Nothing runs yet: an awaitable starts when it is awaited, so the outer race starts
          // this one and cancels it after 5 ms.
          auto inner = with_deadline(valued_side(), side());
          auto outer = co_await with_deadline(std::move(inner), 5ms);
          if (outer) co_return "the inner race ended by itself";
          co_return ended == 2 ? "ok" : std::to_string(ended.load()) + " of 2 sides ended";
        }(),
        asio::use_future);
    // The bounded wait turns a hang into a test failure.
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready) << "the cancelled race hangs";
    EXPECT_EQ(outcome.get(), "ok");
  }
}

TEST(AsyncRuntime, RunsTasksOnThePool) {
  AsyncRuntime runtime(2);
  std::promise<int> p;
  asio::co_spawn(runtime.executor(), []() -> awaitable<int> {
    co_await sleep_for(1ms);
    co_return 42;
  }(), [&](std::exception_ptr, int v) { p.set_value(v); });
  // Blocks until a pool thread has delivered the value.
  EXPECT_EQ(p.get_future().get(), 42);
}

}  // namespace
}  // namespace collector
