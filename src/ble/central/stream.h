#pragma once
// A single-reader asynchronous stream: the adapter's events and a peripheral's notifications reach
// the link through it. The producer side (`StreamSource`) pushes from any thread and never waits;
// the reader takes values one at a time with `next()` or, bounded in time, with `next_for()`.
//
// Nothing pushed is lost: values wait in the stream until read, and a wait that ends by time-out
// or cancellation never takes a value with it. Racing `next()` against a timer from outside (for
// example with `with_deadline`) can drop a value that arrives in the same instant, which is why
// `next_for()` exists.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "common/completion.h"

namespace collector::ble::central {

enum class NextStatus { kItem, kEnded, kTimedOut };

template <class T>
struct Next {
  NextStatus status = NextStatus::kEnded;
  std::optional<T> item;  // set exactly when status is kItem
};

namespace detail {

template <class T>
struct StreamState {
  using Waiter = Completion<std::error_code, Next<T>>;

  std::mutex mutex;
  std::deque<T> items;
  bool closed = false;
  bool reader_gone = false;
  std::shared_ptr<Waiter> waiter;        // the reader's pending wait, if any
  std::function<void()> on_reader_gone;  // run once when the reader lets go of the stream
};

// Completes the reader's wait with the next value, the end, a time-out (when `limit` is set) or
// operation_aborted when the awaiting coroutine is cancelled. A second concurrent wait fails at once
// with in_progress: a stream has one reader.
template <class T, class Token>
auto async_next(std::shared_ptr<StreamState<T>> state, std::optional<std::chrono::steady_clock::duration> limit,
                Token&& token) {
  using State = StreamState<T>;
  using Waiter = typename State::Waiter;
  return asio::async_initiate<Token, void(std::error_code, Next<T>)>(
      [state, limit](auto handler) {
        auto waiter = Waiter::create(std::move(handler));
        // Whoever takes the waiter out of the state under the mutex completes it. A push that
        // found the waiter therefore always delivers its value, and a time-out or cancellation
        // that lost to it takes no value with it.
        auto finish = [weak_state = std::weak_ptr<State>(state)](Waiter& w, std::error_code ec, NextStatus status) {
          auto s = weak_state.lock();
          if (!s) return;
          std::unique_lock l(s->mutex);
          if (s->waiter.get() != &w) return;
          auto taken = std::exchange(s->waiter, nullptr);
          l.unlock();
          taken->complete(ec, Next<T>{status, std::nullopt});
        };
        waiter->on_cancel([finish](Waiter& w) { finish(w, asio::error::operation_aborted, NextStatus::kEnded); });

        std::unique_lock lock(state->mutex);
        if (!state->items.empty()) {
          Next<T> next{NextStatus::kItem, std::move(state->items.front())};
          state->items.pop_front();
          lock.unlock();
          waiter->complete({}, std::move(next));
          return;
        }
        std::optional<std::pair<std::error_code, NextStatus>> at_once;
        if (state->closed) {
          at_once.emplace(std::error_code(), NextStatus::kEnded);
        } else if (state->waiter) {
          at_once.emplace(asio::error::in_progress, NextStatus::kEnded);
        } else if (limit && *limit <= std::chrono::steady_clock::duration::zero()) {
          at_once.emplace(std::error_code(), NextStatus::kTimedOut);
        }
        if (at_once) {
          lock.unlock();
          waiter->complete(at_once->first, Next<T>{at_once->second, std::nullopt});
          return;
        }
        if (limit) waiter->expire_after(*limit, [finish](Waiter& w) { finish(w, {}, NextStatus::kTimedOut); });
        state->waiter = std::move(waiter);
      },
      token);
}

}  // namespace detail

template <class T>
class StreamSource;

// The reader's end. Move-only; letting go of it tells the producer that nobody reads any more.
template <class T>
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
  Stream(Stream&& other) noexcept = default;
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { release(); }

  bool valid() const { return state_ != nullptr; }

  // The next value, or none once the stream has ended and every value has been read. Throws
  // std::system_error (operation_aborted) when the awaiting coroutine is cancelled first.
  asio::awaitable<std::optional<T>> next() {
    auto result = co_await wait(std::nullopt);
    co_return std::move(result.item);
  }

  // The next value, the end, or kTimedOut when nothing came within `limit`.
  asio::awaitable<Next<T>> next_for(std::chrono::steady_clock::duration limit) { co_return co_await wait(limit); }

 private:
  asio::awaitable<Next<T>> wait(std::optional<std::chrono::steady_clock::duration> limit) {
    if (!state_) co_return Next<T>{NextStatus::kEnded, std::nullopt};
    auto [ec, result] =
        co_await detail::async_next<T>(state_, limit, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) throw std::system_error(ec);
    co_return std::move(result);
  }

  void release() {
    if (!state_) return;
    std::function<void()> hook;
    {
      std::lock_guard lock(state_->mutex);
      state_->reader_gone = true;
      state_->items.clear();
      hook = std::move(state_->on_reader_gone);
      state_->on_reader_gone = nullptr;
    }
    if (hook) hook();
    state_.reset();
  }

  std::shared_ptr<detail::StreamState<T>> state_;
};

// The producer's end. Copyable; every copy feeds the same stream.
template <class T>
class StreamSource {
 public:
  StreamSource() : state_(std::make_shared<detail::StreamState<T>>()) {}

  // The reader's end; take it once.
  Stream<T> reader() const { return Stream<T>(state_); }

  // Hands `value` to the reader. False, and the value is dropped, once the stream is closed or
  // its reader is gone.
  bool push(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed || state_->reader_gone) return false;
    if (auto waiter = std::exchange(state_->waiter, nullptr)) {
      lock.unlock();
      waiter->complete({}, Next<T>{NextStatus::kItem, std::move(value)});
      return true;
    }
    state_->items.push_back(std::move(value));
    return true;
  }

  // Ends the stream; values pushed before are still read first.
  void close() const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    auto waiter = std::exchange(state_->waiter, nullptr);
    lock.unlock();
    if (waiter) waiter->complete({}, Next<T>{NextStatus::kEnded, std::nullopt});
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  bool reader_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->reader_gone;
  }

  // Runs `hook` once when the reader lets go (at once when it already has).
  void on_reader_gone(std::function<void()> hook) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->reader_gone) {
      state_->on_reader_gone = std::move(hook);
      return;
    }
    lock.unlock();
    if (hook) hook();
  }

 private:
  std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace collector::ble::central
