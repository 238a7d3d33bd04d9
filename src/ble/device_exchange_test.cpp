// One request-and-reply exchange on the simulated counters: every reply mode of the counters, the
// time-outs on the manual clock, the write and its retry, the timing sample.

#include "ble/device_exchange.h"

#include <gtest/gtest.h>

#include <future>

#include "ble/deadline_test_support.h"
#include "ble/link_test_support.h"
#include "ble/texts.h"

namespace collector::ble::testing {
namespace {

using sim::ReplyVariant;
using sim::SimCounter;
using sim::SimOp;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::string_literals;

// Reply deadlines expire here only when a test advances the manual clock. The exchange runs on the
// run time's executor while the test thread waits for its deadline to appear, moves the clock or
// sends notifications, and then collects the future.
class ExchangeTest : public BleLinkTest {
 protected:
  ExchangeTest() {
    world_->add_adapter();
    deadlines_.drive(*link_);
    adapter_ = run([&] { return link_->central->adapters(); })->front();
  }

  // This fixture starts no scan, so the counter is configured as known already.
  std::shared_ptr<SimCounter> add_counter(std::string_view address, ReplyVariant reply = ReplyVariant::kNormal) {
    auto config = counter_config(address);
    config.known = true;
    config.reply = reply;
    config.stored_name = "Wheel 7";
    return world_->add_counter(config);
  }

  // Starts one exchange on the run time.
  std::future<Result<std::string>> start(std::string id, DeviceRequest request, std::function<void()> on_written = {},
                                         MetricsStore* metrics = nullptr) {
    return asio::co_spawn(runtime_.executor(),
                          owned_exchange(link_, adapter_, std::move(id), std::move(request), std::move(on_written),
                                         metrics),
                          asio::use_future);
  }

  // The exchange with everything it refers to kept in its own frame.
  static awaitable<Result<std::string>> owned_exchange(std::shared_ptr<BleLink> link,
                                                       std::shared_ptr<central::Adapter> adapter, std::string id,
                                                       DeviceRequest request, std::function<void()> on_written,
                                                       MetricsStore* metrics) {
    co_return co_await ble_device_exchange(*link, *adapter, id, request, std::move(on_written), metrics);
  }

  static Result<std::string> get(std::future<Result<std::string>>& done) {
    // A get() on an unfinished future would block without limit, so after 20 seconds of real time
    // the whole test program is stopped.
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the exchange did not end";
      std::abort();
    }
    return done.get();
  }

  ManualDeadlines deadlines_{clock_};
  std::shared_ptr<central::Adapter> adapter_;
};

const std::string kTimeoutTail = "。\n命令已写入，请检查设备是否在 FFE4 上上报字符串。\n蓝牙连接仍会保持。";

// The time-outs differ by request: 8 seconds for reading the name, 12 for setting the name or
// date, 20 for the LED. Case is ignored in the reply words, and trailing NULs are dropped. The
// split reply times out because its pieces are not joined.
TEST_F(ExchangeTest, EveryReplyModeOfTheCounters) {
  const struct {
    ReplyVariant reply;
    // A factory, so that the request is built when its row runs: earlier time-out rows have moved
    // the clock that the date request takes.
    std::function<DeviceRequest()> request;
    std::string expected;  // the reply, or the error text
    bool times_out = false;
  } cases[] = {
      {ReplyVariant::kNormal, [] { return flash_led_request(); }, "flashledOK"},
      {ReplyVariant::kLowerCase, [this] { return set_date_request(clock_); }, "SetDateOK"},
      {ReplyVariant::kUpperCase, [] { return flash_led_request(); }, "FLASHLEDOK"},
      {ReplyVariant::kTrailingNuls, [] { return flash_led_request(); }, "flashledOK"},
      {ReplyVariant::kTrailingNuls, [] { return get_name_request(); }, "Wheel 7"},
      {ReplyVariant::kJunkFirst, [] { return set_name_request("Wheel 8"); }, "SetNameOK"},
      // The name's tags are not reply words: "[N]" is no "[n]".
      {ReplyVariant::kUpperCase, [] { return get_name_request(); },
       "等待设备应答超时：8 秒内未收到 [n]名称[/n]" + kTimeoutTail, true},
      {ReplyVariant::kSplit, [] { return set_name_request("Wheel 9"); },
       "等待设备应答超时：12 秒内未收到 SetNameOK" + kTimeoutTail, true},
      {ReplyVariant::kSilence, [this] { return set_date_request(clock_); },
       "等待设备应答超时：12 秒内未收到 SetDateOK" + kTimeoutTail, true},
      {ReplyVariant::kSilence, [] { return flash_led_request(); },
       "等待设备应答超时：20 秒内未收到 flashledOK" + kTimeoutTail, true},
      {ReplyVariant::kSilence, [] { return get_name_request(); },
       "等待设备应答超时：8 秒内未收到 [n]名称[/n]" + kTimeoutTail, true},
      {ReplyVariant::kStreamClosed, [] { return flash_led_request(); }, "收到空应答流"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Counting from 10 keeps the last part at two digits: the twelve rows use 10 to 21.
    const std::string address = "C4:7F:0E:11:30:" + std::to_string(10 + n++);
    SCOPED_TRACE(address + " " + std::string(sim::reply_variant_name(c.reply)));
    auto counter = add_counter(address, c.reply);
    const auto request = c.request();
    // The list of deadlines grows over all rows, so a new wait is recognised by the count rising
    // by one.
    const std::size_t waits_before = deadlines_.deadlines().size();
    auto done = start(address, request);
    if (c.times_out) {
      // The clock may move only after the wait has registered its deadline; an earlier advance
      // would push the deadline back by the same amount.
      ASSERT_TRUE(deadlines_.wait_for_waits(waits_before + 1));
      const auto deadline = deadlines_.deadlines().back();
      EXPECT_EQ(deadline, clock_.mono_now() + request.timeout);
      // Brackets the deadline to the millisecond: with 8 seconds the exchange is still pending at
      // 7999 ms and ends at 8000.
      deadlines_.advance(request.timeout - milliseconds(1));
      EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      deadlines_.advance(milliseconds(1));
    }
    auto outcome = get(done);
    EXPECT_EQ(outcome ? *outcome : outcome.error().text, c.expected);
    // Exactly one request arrived, so a time-out does not send it again.
    EXPECT_EQ(counter->requests(), std::vector<std::string>{request.payload});
    EXPECT_TRUE(counter->connected()) << "no outcome disconnects the device";
  }
}

TEST_F(ExchangeTest, SkippedNotificationsDoNotMoveTheDeadline) {
  auto counter = add_counter("C4:7F:0E:11:30:01", ReplyVariant::kSilence);
  auto done = start("C4:7F:0E:11:30:01", set_name_request("Wheel"));
  ASSERT_TRUE(deadlines_.wait_for_waits(1));
  const auto deadline = deadlines_.deadlines().front();
  deadlines_.advance(seconds(6));
  // None of the three texts contains SetNameOK by itself, and the last two must not be joined into
  // it.
  counter->notify("BUSY");
  counter->notify("SetName");
  counter->notify("OK");
  // 6 + 6 seconds reach the 12-second limit counted from the start of the wait. Had a skipped
  // notification restarted it, the exchange would still be pending.
  deadlines_.advance(seconds(6));
  auto outcome = get(done);
  EXPECT_EQ(outcome.error().text, "等待设备应答超时：12 秒内未收到 SetNameOK" + kTimeoutTail);
  EXPECT_EQ(deadlines_.deadlines(), std::vector{deadline}) << "one deadline for the whole wait";
}

TEST_F(ExchangeTest, AnswerAfterUnrelatedTextWithinTheTimeout) {
  auto counter = add_counter("C4:7F:0E:11:30:01", ReplyVariant::kSilence);
  auto done = start("C4:7F:0E:11:30:01", set_name_request("Wheel"));
  ASSERT_TRUE(deadlines_.wait_for_waits(1));
  // Leaves one second of the twelve, so the answer comes late but in time.
  deadlines_.advance(seconds(11));
  counter->notify("hello");
  // The s suffix keeps the NUL in the string. The match ignores case and surrounding text, and the
  // result is the expected spelling, not the bytes received.
  counter->notify("xSETNAMEOKx\0"s);
  auto outcome = get(done);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(*outcome, "SetNameOK");
}

TEST_F(ExchangeTest, WriteWithResponseThenWithout) {
  auto counter = add_counter("C4:7F:0E:11:30:01");
  // Fails only the write with response, so the exchange falls back to one without. The callback
  // counts once for the pair, as it follows the overall success.
  counter->fail_next(SimOp::kWrite, "Operation failed with ATT error: 0x03");
  int written = 0;
  auto done = start("C4:7F:0E:11:30:01", flash_led_request(), [&] { ++written; });
  auto outcome = get(done);
  ASSERT_TRUE(outcome) << outcome.error().text;
  const auto writes = counter->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].type, central::WriteType::kWithResponse);
  EXPECT_FALSE(writes[0].accepted);
  EXPECT_EQ(writes[1].type, central::WriteType::kWithoutResponse);
  EXPECT_TRUE(writes[1].accepted);
  EXPECT_EQ(written, 1);

  // Both fail: the second text is the answer, and nothing is awaited or announced.
  counter->fail_next(SimOp::kWrite, "first failure");
  counter->fail_next(SimOp::kWriteWithoutResponse, "second failure");
  MetricsStore metrics;
  // Taken before the second exchange: an unchanged count shows that no reply wait began. The
  // timing sample is absent for the same reason, since the turn reports that it did not wait.
  const std::size_t waits = deadlines_.deadlines().size();
  auto failed = start("C4:7F:0E:11:30:01", flash_led_request(), [&] { ++written; }, &metrics);
  EXPECT_EQ(get(failed).error().text, "写入命令失败：second failure");
  EXPECT_EQ(written, 1);
  EXPECT_EQ(deadlines_.deadlines().size(), waits);
  EXPECT_EQ(compute_connection_metrics(metrics).gatt_sample_count, 0u);
}

TEST_F(ExchangeTest, TimingSampleAfterTheWaitWhateverItsOutcome) {
  add_counter("C4:7F:0E:11:30:01", ReplyVariant::kSilence);
  MetricsStore metrics;
  auto done = start("C4:7F:0E:11:30:01", get_name_request(), {}, &metrics);
  ASSERT_TRUE(deadlines_.wait_for_waits(1));
  deadlines_.advance(seconds(8));
  EXPECT_FALSE(get(done));
  const auto figures = compute_connection_metrics(metrics);
  EXPECT_EQ(figures.gatt_sample_count, 1u);
  // Only the 8-second advance moves the clock, so connecting and subscribing cost 0 ms and both
  // averages equal the wait.
  EXPECT_EQ(figures.avg_setup_ms, 8000u);
  EXPECT_EQ(figures.avg_gatt_total_ms, 8000u);

  // A second exchange finds the device connected and its characteristics known.
  auto again = start("C4:7F:0E:11:30:01", get_name_request(), {}, &metrics);
  ASSERT_TRUE(deadlines_.wait_for_waits(2));
  deadlines_.advance(seconds(8));
  EXPECT_FALSE(get(again));
  EXPECT_EQ(compute_connection_metrics(metrics).gatt_sample_count, 2u);
  // One of the two samples skipped discovery, hence 50.
  EXPECT_EQ(compute_connection_metrics(metrics).discover_skip_rate_pct, 50u);
}

TEST_F(ExchangeTest, ConnectFailureEndsBeforeAnyWrite) {
  auto counter = add_counter("C4:7F:0E:11:30:01");
  // The text given here comes back after the connect step's own prefix, and no request reaches the
  // counter.
  counter->fail_next(SimOp::kConnect, "le-connection-abort-by-local");
  auto done = start("C4:7F:0E:11:30:01", flash_led_request());
  EXPECT_EQ(get(done).error().text, "连接设备失败（请靠近设备并保持广播）：le-connection-abort-by-local");
  EXPECT_TRUE(counter->writes().empty());
}

}  // namespace
}  // namespace collector::ble::testing
