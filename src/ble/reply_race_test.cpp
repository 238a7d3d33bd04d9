// The reply wait where it is most fragile: the reply and the deadline arriving at the same moment,
// completed on two threads of the pool at once, many times over; and now and then the waiting
// command itself given up at the same moment from outside. Whatever wins, the answer is the reply
// or the time-out, never both and never neither. Built with the soak under ThreadSanitizer
// (tests/tsan), where the winner cancelling the loser while the loser completes is a reported race.

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "ble/device_request.h"
#include "ble/texts.h"

namespace collector::ble::testing {
namespace {

constexpr int kRounds = 3000;

awaitable<void> wait_for(std::shared_ptr<LatchedSignal> signal) { co_await signal->wait(); }

enum class Outcome { kReply, kTimedOut, kGivenUp };

// One reply wait, given up from outside after `give_up_after` when that is set.
awaitable<Outcome> one_wait(const BleLink& link, central::NotificationStream& stream,
                            std::optional<std::chrono::microseconds> give_up_after) {
  const auto request = flash_led_request();
  std::optional<Result<std::string>> reply;
  try {
    if (give_up_after) {
      reply = co_await with_deadline(ble_wait_reply(link, stream, request), *give_up_after);
    } else {
      reply = co_await ble_wait_reply(link, stream, request);
    }
  } catch (const std::system_error&) {
    co_return Outcome::kGivenUp;  // cancelled while the reader was still waiting
  }
  if (!reply) co_return Outcome::kGivenUp;
  if (!*reply) co_return Outcome::kTimedOut;  // the stream never ends here: a failure is the time-out
  EXPECT_EQ(**reply, texts::kReplyFlashLed);
  co_return Outcome::kReply;
}

TEST(ReplyRace, ReplyAndDeadlineTogetherOnThePool) {
  AsyncRuntime runtime(4);
  ManualClock clock;
  std::mt19937 random{20251218};
  int seen[3] = {};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto deadline = std::make_shared<LatchedSignal>();
    BleLink link(nullptr, built_in_advertisement_key(), clock, runtime.executor());
    link.wait_until = [deadline](std::chrono::steady_clock::time_point) { return wait_for(deadline); };
    central::StreamSource<central::Notification> source;
    auto stream = source.reader();
    std::optional<std::chrono::microseconds> give_up;
    if (round % 4 == 3) give_up = std::chrono::microseconds(random() % 40);

    auto done = asio::co_spawn(runtime.executor(), one_wait(link, stream, give_up), asio::use_future);
    // Let the wait begin now and then, so that both ends also race a wait already parked.
    if (random() % 2) std::this_thread::sleep_for(std::chrono::microseconds(random() % 50));
    const central::Bytes reply(texts::kReplyFlashLed.begin(), texts::kReplyFlashLed.end());
    if (round % 2) {
      source.push({{}, reply});
      deadline->fire();
    } else {
      deadline->fire();
      source.push({{}, reply});
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a reply wait hangs";
    ++seen[static_cast<int>(done.get())];
  }
  std::cerr << "reply race: " << kRounds << " rounds, " << seen[0] << " replies, " << seen[1] << " time-outs, "
            << seen[2] << " given up\n";
  // Both ends did win now and then: the race was run, not one side of it.
  EXPECT_GT(seen[static_cast<int>(Outcome::kReply)], 0);
  EXPECT_GT(seen[static_cast<int>(Outcome::kTimedOut)], 0);
}

}  // namespace
}  // namespace collector::ble::testing
