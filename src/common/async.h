#pragma once
// The async run time shared by the BLE link and the online services: one io_context on a small
// thread pool, plus the few primitives the tasks need (FIFO async mutex, latched signal, deadline
// race). All primitives are safe to use from any pool thread.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include <chrono>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/completion.h"

namespace collector {

using asio::awaitable;

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned threads = 4);
  ~AsyncRuntime();  // stops the loop and joins the threads
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {

// A FIFO of parked operations. Whoever takes a waiter out of the queue under `mutex` completes
// it: a release with success, or the cancellation of the awaiting coroutine with operation_aborted.
// That makes the release and the cancellation agree on who won (a lock handed over is never also
// refused); Completion keeps the rest of the promise.
class WaitQueue {
 public:
  using Completion = collector::Completion<std::error_code>;

  std::mutex mutex;
  std::deque<std::shared_ptr<Completion>> waiters;

  // Removes and returns the first waiter, under `mutex`.
  std::shared_ptr<Completion> pop_front_locked() {
    if (waiters.empty()) return nullptr;
    auto w = std::move(waiters.front());
    waiters.pop_front();
    return w;
  }
};

// Initiates an asynchronous wait on `queue`. `try_now` runs under the queue's mutex: returning
// true completes the wait at once (and must have taken whatever the wait was for).
template <class Token, class TryNow>
auto async_park(std::shared_ptr<WaitQueue> queue, TryNow try_now, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [queue, try_now](auto handler) mutable {
        auto complete = WaitQueue::Completion::create(std::move(handler));
        complete->on_cancel([weak_queue = std::weak_ptr<WaitQueue>(queue)](WaitQueue::Completion& c) {
          auto q = weak_queue.lock();
          if (!q) return;
          std::unique_lock l(q->mutex);
          auto it = std::find_if(q->waiters.begin(), q->waiters.end(), [&c](const auto& w) { return w.get() == &c; });
          if (it == q->waiters.end()) return;  // already released: the release wins
          q->waiters.erase(it);
          l.unlock();
          c.complete(asio::error::operation_aborted);
        });
        std::unique_lock lock(queue->mutex);
        if (try_now()) {
          lock.unlock();
          complete->complete({});
          return;
        }
        queue->waiters.push_back(std::move(complete));
      },
      token);
}

}  // namespace detail

struct AsyncMutexState;

// An async mutex with FIFO hand-over: unlocking passes ownership straight to the oldest waiter, so
// nobody can barge in between. A waiter cancelled before it got the lock leaves the queue and
// never owns it.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(std::move(other.owner_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return owner_ != nullptr; }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<AsyncMutexState> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<AsyncMutexState> owner_;
  };

  AsyncMutex();

  // Waits for the lock. Throws std::system_error (operation_aborted) when cancelled while waiting.
  awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;

 private:
  std::shared_ptr<AsyncMutexState> state_;
};

struct AsyncMutexState : detail::WaitQueue {
  bool locked = false;
};

// A one-shot signal that stays set: a wait that starts after it fired returns at once.
class LatchedSignal {
 public:
  LatchedSignal();
  void fire();
  bool fired() const;
  // Throws std::system_error (operation_aborted) when cancelled while waiting.
  awaitable<void> wait();

 private:
  struct State : detail::WaitQueue {
    bool fired = false;
  };
  std::shared_ptr<State> state_;
};

namespace detail {
template <class T>
awaitable<std::optional<T>> as_optional(awaitable<T> op) {
  co_return co_await std::move(op);
}
inline awaitable<bool> as_flag(awaitable<void> op) {
  co_await std::move(op);
  co_return true;
}
}  // namespace detail

namespace detail {

// Runs `op` as a coroutine of its own on `strand` and completes with its outcome on the caller's
// executor. A cancellation of the caller is carried onto the strand, so `op`, and whatever it
// cancels in turn, runs there one step at a time. A cancellation slot is not thread-safe: emitted
// from the caller's thread straight into a coroutine that is finishing on another, it is a race.
// Completes only once `op` has ended, even when cancelled, so what `op` borrows outlives it.
template <class T, class Token>
auto spawn_serialised(asio::any_io_executor strand, awaitable<T> op, Token&& token) {
  return asio::async_initiate<Token, void(std::exception_ptr, T)>(
      [strand](auto handler, awaitable<T> op) {
        auto done = Completion<std::exception_ptr, T>::create(std::move(handler));
        auto cancel = std::make_shared<asio::cancellation_signal>();
        done->on_cancel([strand, cancel](auto&) {
          asio::dispatch(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
        });
        asio::co_spawn(strand, std::move(op),
                       asio::bind_cancellation_slot(cancel->slot(), [done, cancel](std::exception_ptr error, T value) {
                         done->complete(std::move(error), std::move(value));
                       }));
      },
      token, std::move(op));
}

// The race of `with_deadline`, on the strand it runs on: both sides are coroutines of that strand,
// so the winner cancelling the loser never meets the loser finishing at the same time.
template <class T>
awaitable<std::optional<T>> race_deadline(awaitable<T> op, awaitable<void> deadline) {
  auto strand = co_await asio::this_coro::executor;
  auto [order, error, value, deadline_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, as_optional(std::move(op)), asio::experimental::deferred),
          asio::co_spawn(strand, std::move(deadline), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)deadline_error;
  if (order[0] == 0) {
    if (error) std::rethrow_exception(error);
    co_return std::move(value);
  }
  co_return std::nullopt;
}

}  // namespace detail

// Races `op` against `deadline`, each a coroutine of its own on one strand of the caller's
// executor. The first to end cancels the other, and the race returns once both have ended: the
// value when `op` finished first (its exception, if it threw, propagates), empty when the deadline
// did (ended or threw).
template <class T>
awaitable<std::optional<T>> with_deadline(awaitable<T> op, awaitable<void> deadline) {
  asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  auto race = detail::race_deadline(std::move(op), std::move(deadline));
  co_return co_await detail::spawn_serialised(strand, std::move(race), asio::use_awaitable);
}

// The same race against a timer of `limit`.
template <class T>
awaitable<std::optional<T>> with_deadline(awaitable<T> op, std::chrono::steady_clock::duration limit) {
  return with_deadline(std::move(op), sleep_for(limit));
}

// The same race for an operation without a value: true when it finished in time.
awaitable<bool> with_deadline(awaitable<void> op, std::chrono::steady_clock::duration limit);

}  // namespace collector
