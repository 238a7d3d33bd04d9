#include "ble/central/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/async.h"

namespace collector::ble::central {
namespace {

using namespace std::chrono_literals;

template <class T>
T run(AsyncRuntime& runtime, std::function<awaitable<T>()> body) {
  auto done = asio::co_spawn(runtime.executor(), body(), asio::use_future);
  EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
  return done.get();
}

TEST(Stream, DeliversInOrderThenEndsAfterTheBufferedValues) {
  AsyncRuntime runtime(2);
  StreamSource<int> source;
  auto reader = source.reader();
  source.push(1);
  auto got = run<std::vector<int>>(runtime, [&]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    out.push_back(*co_await reader.next());
    // The reader waits; the value arrives while it does.
    asio::post(runtime.executor(), [&] {
      source.push(2);
      source.push(3);
      source.close();
      source.push(4);  // after the end: dropped
    });
    while (auto v = co_await reader.next()) out.push_back(*v);
    co_return out;
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Stream, TimeOutsAndCancellationTakeNothingAway) {
  AsyncRuntime runtime(2);
  StreamSource<int> source;
  auto reader = source.reader();
  auto got = run<std::vector<int>>(runtime, [&]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    auto quiet = co_await reader.next_for(20ms);
    EXPECT_EQ(quiet.status, NextStatus::kTimedOut);
    auto zero = co_await reader.next_for(0ms);
    EXPECT_EQ(zero.status, NextStatus::kTimedOut);
    // A next() cancelled from outside throws and leaves the stream usable.
    auto cancelled = co_await with_deadline(reader.next(), 20ms);
    EXPECT_FALSE(cancelled.has_value());
    source.push(7);
    auto seven = co_await reader.next_for(5s);
    EXPECT_EQ(seven.status, NextStatus::kItem);
    out.push_back(seven.item.value_or(-1));
    co_return out;
  });
  EXPECT_EQ(got, (std::vector<int>{7}));
}

TEST(Stream, OneReaderAtATime) {
  AsyncRuntime runtime(1);
  StreamSource<int> source;
  auto reader = source.reader();
  auto second_failed = run<bool>(runtime, [&]() -> awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    auto first = asio::co_spawn(ex, reader.next_for(5s), asio::use_future);
    // One thread runs handlers in order: the first wait is pending once this resumes, however
    // slow the machine.
    co_await asio::post(ex, asio::use_awaitable);
    bool failed = false;
    try {
      co_await reader.next();
    } catch (const std::system_error& e) {
      failed = e.code() == asio::error::in_progress;
    }
    source.push(1);
    co_return failed;
  });
  EXPECT_TRUE(second_failed);
}

TEST(Stream, ProducerLearnsWhenTheReaderLetsGo) {
  StreamSource<int> source;
  int hooked = 0;
  {
    auto reader = source.reader();
    source.on_reader_gone([&] { ++hooked; });
    EXPECT_TRUE(source.push(1));
  }
  EXPECT_TRUE(source.reader_gone());
  EXPECT_FALSE(source.push(2));
  EXPECT_EQ(hooked, 1);
  source.on_reader_gone([&] { ++hooked; });  // already gone: runs at once
  EXPECT_EQ(hooked, 2);
}

// Values pushed from another thread while the reader keeps timing out on short waits: every
// value arrives exactly once and in order (the race between a value and a time-out loses nothing).
TEST(Stream, NoValueIsLostWhenValuesAndTimeOutsRace) {
  AsyncRuntime runtime(4);
  StreamSource<int> source;
  auto reader = source.reader();
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      source.push(i);
      if (i % 64 == 0) std::this_thread::sleep_for(50us);
    }
    source.close();
  });
  auto got = run<std::vector<int>>(runtime, [&]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      auto next = co_await reader.next_for(std::chrono::microseconds(out.size() % 3 * 20));
      if (next.status == NextStatus::kEnded) break;
      if (next.status == NextStatus::kItem) out.push_back(*next.item);
    }
    co_return out;
  });
  producer.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
}  // namespace collector::ble::central
