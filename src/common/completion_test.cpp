#include "common/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace collector {
namespace {

using namespace std::chrono_literals;
using Done = Completion<std::string>;

// One operation whose handler runs on `io` and may be cancelled through `signal`.
struct Operation {
  asio::io_context io;
  asio::cancellation_signal signal;
  std::vector<std::string> results;      // what the handler was called with
  bool ran_on_its_executor = true;
  int cancel_hooks = 0;
  std::shared_ptr<Done> done;

  Operation() {
    auto handler = asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(io, [this](std::string value) {
          ran_on_its_executor = ran_on_its_executor && io.get_executor().running_in_this_thread();
          results.push_back(std::move(value));
        }));
    done = Done::create(std::move(handler));
    done->on_cancel([this](Done& d) {
      ++cancel_hooks;
      d.complete("cancelled");
    });
  }
};

// The ways an operation ends, raced in the order given; the first one wins.
enum class End { kAnswer, kCancel, kTimeOut, kClose };

void apply(Operation& op, End end) {
  switch (end) {
    case End::kAnswer: op.done->complete("answered"); break;
    case End::kCancel: op.signal.emit(asio::cancellation_type::terminal); break;
    case End::kTimeOut:
      op.done->expire_after(1ms, [](Done& d) { d.complete("timed out"); });
      op.io.run_for(50ms);  // only the timer can end it here
      op.io.restart();
      break;
    case End::kClose: op.done->complete("closed"); break;
  }
}

TEST(Completion, TheFirstEndWinsAndTheHandlerRunsOnceOnItsExecutor) {
  struct Case {
    const char* name;
    std::vector<End> ends;
    std::string expected;
  };
  const Case cases[] = {
      {"answered", {End::kAnswer}, "answered"},
      {"cancelled", {End::kCancel}, "cancelled"},
      {"timed out", {End::kTimeOut}, "timed out"},
      {"closed", {End::kClose}, "closed"},
      {"late answer after close is dropped", {End::kClose, End::kAnswer}, "closed"},
      {"close after answer is dropped", {End::kAnswer, End::kClose}, "answered"},
      {"answer after cancellation is dropped", {End::kCancel, End::kAnswer, End::kClose}, "cancelled"},
      {"answer before the deadline wins", {End::kAnswer, End::kTimeOut}, "answered"},
      {"answer after the deadline is dropped", {End::kTimeOut, End::kAnswer, End::kCancel}, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Operation op;
    for (End end : c.ends) apply(op, end);
    // Never inside complete(): whatever ran so far ran under io.run(), on the handler's executor.
    op.io.run();
    EXPECT_EQ(op.results, std::vector<std::string>{c.expected});
    EXPECT_TRUE(op.ran_on_its_executor);
    EXPECT_TRUE(op.done->done());
    // The slot was cleared when the handler ran: a cancellation afterwards reaches nobody.
    const int hooks = op.cancel_hooks;
    op.signal.emit(asio::cancellation_type::terminal);
    EXPECT_EQ(op.cancel_hooks, hooks);
  }
}

TEST(Completion, HandlerNeverRunsInsideComplete) {
  Operation op;
  EXPECT_TRUE(op.done->complete("answered"));
  EXPECT_TRUE(op.results.empty());  // posted, not run: the answering thread keeps its locks to itself
  EXPECT_FALSE(op.done->complete("late"));
  op.io.run();
  EXPECT_EQ(op.results, std::vector<std::string>{"answered"});
}

// Many threads answer at once, as a bus thread, a close and a cancellation can.
TEST(Completion, ExactlyOneOfManyConcurrentAnswersWins) {
  for (int round = 0; round < 50; ++round) {
    Operation op;
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&op, &winners, t] {
        if (op.done->complete("thread " + std::to_string(t))) ++winners;
      });
    for (auto& t : threads) t.join();
    op.io.run();
    EXPECT_EQ(winners.load(), 1);
    ASSERT_EQ(op.results.size(), 1u);
    EXPECT_TRUE(op.ran_on_its_executor);
  }
}

// The hooks hold the completion weakly: an operation dropped by every owner is not revived by a
// cancellation or a timer firing later, and neither crashes.
TEST(Completion, HooksOfADroppedCompletionDoNothing) {
  Operation op;
  int expired = 0;
  op.done->expire_after(1ms, [&expired](Done&) { ++expired; });
  std::weak_ptr<Done> weak = op.done;
  op.done.reset();
  EXPECT_TRUE(weak.expired());
  op.signal.emit(asio::cancellation_type::terminal);
  op.io.run_for(20ms);
  EXPECT_EQ(op.cancel_hooks, 0);
  EXPECT_EQ(expired, 0);
  EXPECT_TRUE(op.results.empty());
}

// With a coroutine as the handler: cancelling the awaiting coroutine ends the operation through its
// hook, and the answer that comes later from another thread is dropped.
TEST(Completion, AwaitingCoroutineCancelledThenAnsweredLate) {
  asio::io_context io;
  std::shared_ptr<Completion<std::string>> pending;
  std::string outcome;
  asio::cancellation_signal cancel;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::string)>(
            [&](auto handler) {
              pending = Completion<std::string>::create(std::move(handler));
              pending->on_cancel([](auto& d) { d.complete("cancelled"); });
            },
            asio::use_awaitable);
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.poll();
  ASSERT_TRUE(pending);
  cancel.emit(asio::cancellation_type::terminal);
  std::thread([&] { EXPECT_FALSE(pending->complete("late answer")); }).join();
  io.run();
  EXPECT_EQ(outcome, "cancelled");
}

}  // namespace
}  // namespace collector
