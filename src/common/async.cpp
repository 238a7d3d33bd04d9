/*
 * Implements the thread pool, the timer wait and the parked-wait primitives. A lock or wait goes
 * through detail::async_park, which tests the state under the queue's mutex and either completes
 * at once or queues; unlock and fire later take waiters out under that mutex and complete them
 * after releasing it. Guards and waiting coroutines share ownership of the state, so it can
 * outlive its AsyncMutex or LatchedSignal.
 */
#include "common/async.h"

namespace collector {

AsyncRuntime::AsyncRuntime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() { stop(); }

// Call it from outside the pool, since a thread cannot join itself. Clearing threads_ lets the
// destructor call it again after an explicit stop.
void AsyncRuntime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void AsyncMutex::Guard::unlock() {
  if (!owner_) return;
  // Emptying owner_ first turns a second unlock into a no-op, and the local keeps the mutex alive
  // until `lock` has released it.
  auto state = std::move(owner_);
  std::unique_lock lock(state->mutex);
  auto next = state->pop_front_locked();
  if (!next) {
    state->locked = false;
    return;
  }
  // Ownership passes to `next` with the lock still held.
  lock.unlock();
  next->complete({});
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<AsyncMutexState>()) {}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto state = state_;
  // g++ 12 destroys a closure written inside a co_await expression twice (here: a shared_ptr
  // released once too often, freeing the mutex under its owner), so the closure is a local.
  const auto try_now = [state] {
    if (state->locked) return false;
    state->locked = true;
    return true;
  };
  auto [ec] = co_await detail::async_park(state, try_now, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) throw std::system_error(ec);
  // `locked` is already true here: try_now set it, or the unlocking guard left it set.
  co_return Guard(state);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

LatchedSignal::LatchedSignal() : state_(std::make_shared<State>()) {}

void LatchedSignal::fire() {
  std::deque<std::shared_ptr<detail::WaitQueue::Completion>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w->complete({});
}

bool LatchedSignal::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

awaitable<void> LatchedSignal::wait() {
  auto state = state_;
  const auto try_now = [state] { return state->fired; };  // a local: see AsyncMutex::lock
  auto [ec] = co_await detail::async_park(state, try_now, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) throw std::system_error(ec);
}

awaitable<bool> with_deadline(awaitable<void> op, std::chrono::steady_clock::duration limit) {
  // as_flag yields true, so an empty result can only mean the deadline won.
  auto r = co_await with_deadline(detail::as_flag(std::move(op)), limit);
  co_return r.has_value();
}

}  // namespace collector
