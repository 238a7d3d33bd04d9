#pragma once
// The one way an asynchronous operation of this code base finishes.
//
// An operation can be ended from several places at once: its answer arrives (often on a thread of
// its own, such as the D-Bus thread), the awaiting coroutine is cancelled, its time limit passes, or
// its owner closes down. A Completion wraps the operation's handler so that exactly one of them
// completes it, exactly once, on the handler's own executor. What it promises, each learnt from a
// fault this code once had:
//
//  - complete() may be called from any thread, any number of times: the first call wins, every
//    later one returns false and drops its values. An answer arriving after a close, or a reply
//    after a cancellation answered the caller, is simply lost.
//  - The handler never runs inside complete(). It is posted to its associated executor, so an
//    answer given on a foreign thread, or by code still holding its own locks, never runs the
//    caller's continuation there.
//  - The handler's cancellation slot is cleared on the handler's executor, just before it runs,
//    never on the thread that answered: a slot is not thread-safe, and an answer clearing it while
//    the initiation was still filling it was a race.
//  - on_cancel() and expire_after() belong in the initiation, before the completion is handed to
//    anything that may complete it (a list another thread answers, a close). From that moment the
//    handler may already have run, and its slot belongs to its executor again.
//  - The cancellation and expiry hooks hold the completion weakly: they never keep a handler alive,
//    and do nothing once the completion is gone.
//
// A completion that nobody completes destroys its handler unrun, which destroys an awaiting
// coroutine. An owner that answers from a thread of its own must therefore list every completion it
// may still answer on the caller's thread, and answer them all when it closes, while the callers'
// executors still exist; a reply that comes later loses the race above and is dropped.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace collector {

template <class... Values>
class Completion : public std::enable_shared_from_this<Completion<Values...>> {
 public:
  // Takes over `handler` (the one async_initiate hands to an initiation).
  template <class Handler>
  static std::shared_ptr<Completion> create(Handler handler) {
    auto ex = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    return std::shared_ptr<Completion>(
        new Completion(ex, slot, [ex, h = std::move(handler)](Values... values) mutable {
          asio::post(ex, [h = std::move(h), ... values = std::move(values)]() mutable {
            auto own_slot = asio::get_associated_cancellation_slot(h);
            if (own_slot.is_connected()) own_slot.clear();
            std::move(h)(std::move(values)...);
          });
        }));
  }

  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // Completes the operation with `values` when nobody did before; false (and the values dropped)
  // when somebody did.
  bool complete(Values... values) {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    auto post = std::move(post_);
    post(std::move(values)...);
    return true;
  }
  bool operator()(Values... values) { return complete(std::move(values)...); }

  // True once complete() was called (the handler may not have run yet).
  bool done() const { return done_.load(std::memory_order_acquire); }

  // Runs `hook(*this)` when the awaiting side is cancelled while the completion still exists.
  // Nothing happens when the handler has no cancellation slot.
  template <class Hook>
  void on_cancel(Hook hook) {
    if (!slot_.is_connected()) return;
    slot_.assign([weak = this->weak_from_this(), hook = std::move(hook)](asio::cancellation_type) mutable {
      if (auto self = weak.lock()) hook(*self);
    });
  }

  // Runs `hook(*this)` on the handler's executor once `limit` has passed, unless the completion is
  // gone by then. The timer lives as long as the completion.
  template <class Hook>
  void expire_after(std::chrono::steady_clock::duration limit, Hook hook) {
    timer_.emplace(executor_, limit);
    timer_->async_wait([weak = this->weak_from_this(), hook = std::move(hook)](std::error_code ec) mutable {
      if (ec) return;
      if (auto self = weak.lock()) hook(*self);
    });
  }

  const asio::any_io_executor& executor() const { return executor_; }

 private:
  Completion(asio::any_io_executor executor, asio::cancellation_slot slot,
             std::move_only_function<void(Values...)> post)
      : executor_(std::move(executor)), slot_(slot), post_(std::move(post)) {}

  asio::any_io_executor executor_;
  asio::cancellation_slot slot_;
  std::move_only_function<void(Values...)> post_;  // taken by the winner only
  std::atomic<bool> done_ = false;
  std::optional<asio::steady_timer> timer_;
};

}  // namespace collector
