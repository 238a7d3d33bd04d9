// The three device commands on the simulated counters, with registry entries the test makes
// ready: the prelude's refusals, the held device, turn-taking on the gate, the LED's event and
// the rename's follow-up.

#include "ble/device_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "ble/deadline_test_support.h"
#include "ble/link_test_support.h"
#include "ble/texts.h"
#include "db/profiles.h"

namespace collector::ble::testing {
namespace {

using sim::ReplyVariant;
using sim::SimCounter;
using sim::SimOp;
using std::chrono::seconds;

// Upper case matters here: the commands look ids up byte for byte.
constexpr std::string_view kA = "C4:7F:0E:11:40:01";
constexpr std::string_view kB = "C4:7F:0E:11:40:02";

// Gives each test one simulated adapter and two counters, A and B, that are ready in the registry.
// The adapter state starts without an adapter until store_adapter() is called, which is what lets
// the missing-adapter refusals be tested. Reply waits follow the manual clock, so a test that
// expects a time-out has to advance it.
class DeviceCommandTest : public BleLinkTest {
 protected:
  DeviceCommandTest() {
    world_->add_adapter();
    // Installed before any command starts, so that no pause or reply wait runs on real time.
    deadlines_.drive(*link_);
    a_ = add_ready(kA);
    b_ = add_ready(kB);
  }

  void store_adapter() {
    adapter_state_->adapter = run([&] { return link_->central->adapters(); })->front();
  }

  // A known counter with a ready registry entry (as after its initialisation), not connected.
  std::shared_ptr<SimCounter> add_ready(std::string_view address) {
    auto config = counter_config(address);
    config.known = true;
    auto counter = world_->add_counter(config);
    // An entry with `queued` alone is refused as still syncing, so the other two flags are needed
    // for the commands to get past the prelude. "Old name" is what a failed rename must leave in
    // place.
    registry_->upsert(address, [](DeviceRegistryEntry& e) {
      e.queued = true;
      e.clock_synced = true;
      e.init_ready = true;
      e.name = "Old name";
      e.adv = PelmoraAdvRecord{1, 0x10, 20250314, 7};
    });
    return counter;
  }

  template <class R>
  static R get(std::future<R>& done) {
    // This bound is real time, not the manual clock. A plain get() on a command that hangs would
    // block for good, so the failure is recorded and the whole test program is ended.
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the command did not end";
      std::abort();
    }
    return done.get();
  }

  // The command is started and its future returned at once, so a test can change the clock or
  // start a second command while this one waits for its reply.
  std::future<Result<std::string>> sync_time(std::string id) {
    return asio::co_spawn(runtime_.executor(),
                          ble_sync_device_time(std::move(id), adapter_state_, gatt_gate_, registry_, link_),
                          asio::use_future);
  }
  std::future<Result<std::string>> flash(std::string id) {
    return asio::co_spawn(runtime_.executor(),
                          ble_flash_device_led(host_, std::move(id), adapter_state_, gatt_gate_, registry_, link_),
                          asio::use_future);
  }
  std::future<Status> rename(std::string id, std::string name) {
    return asio::co_spawn(
        runtime_.executor(),
        ble_set_device_name(host_, std::move(id), std::move(name), adapter_state_, gatt_gate_, registry_, link_),
        asio::use_future);
  }

  // Reads the field under the same lock the commands take to change it; the lock is awaited, hence
  // the coroutine.
  std::optional<std::string> held() {
    return run([&]() -> awaitable<std::optional<std::string>> {
      auto guard = co_await adapter_state_->mutex.lock();
      co_return adapter_state_->held_device_id;
    });
  }

  std::optional<std::string> registry_name(std::string_view id) {
    std::optional<std::string> name;
    registry_->read(id, [&](const DeviceRegistryEntry& e) { name = e.name; });
    return name;
  }

  ManualDeadlines deadlines_{clock_};
  std::shared_ptr<SimCounter> a_, b_;
};

// Puts success and failure into one string, so a single table column can expect either; "null"
// stands for a Status without an error.
std::string outcome_text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().text; }
std::string outcome_text(const Status& r) { return r ? "null" : "error: " + r.error().text; }

// The rows follow the prelude's order: empty id, readiness in the registry, the name rules, then
// the adapter. With A and "a/b", the clock and LED commands get as far as the missing adapter,
// while the rename stops earlier, at the name.
TEST_F(DeviceCommandTest, PreludeRefusalsInTheirOrder) {
  registry_->upsert("C4:7F:0E:11:40:09", [](DeviceRegistryEntry& e) { e.queued = true; });
  const std::string syncing = "error: 设备正在同步（同步日期与获取名称），请稍候再操作。";
  const std::string not_ready = "error: 设备尚未就绪，请确认设备仍在列表中且「开始采集」已开启。";
  const std::string empty_id = "error: 设备 ID 不能为空";
  const struct {
    std::string id;
    std::string name;
    std::string sync, flash, rename;
  } before_adapter[] = {
      {" \t", "Wheel", empty_id, empty_id, empty_id},
      {"C4:7F:0E:11:40:08", "Wheel", not_ready, not_ready, not_ready},
      {"c4:7f:0e:11:40:01", "Wheel", not_ready, not_ready, not_ready},  // ids match byte for byte
      // A device still syncing is refused before the adapter is looked at and before its name.
      {"C4:7F:0E:11:40:09", "a/b", syncing, syncing, syncing},
      {std::string(kA), "a/b", "error: 尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再点「同步时间」。",
       "error: 尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再点「闪灯」。",
       "error: 设备名称不能包含 /"},
      {std::string(kA), " ", "", "", "error: 设备名称不能为空"},
      {std::string(kA), "ABCDEFGHIJKLM", "", "", "error: 设备名称最多 12 个字符"},
      {std::string(kA), "Wheel",  "", "",
       "error: 尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再修改名称。"},
  };
  for (const auto& c : before_adapter) {
    SCOPED_TRACE(c.id + " / " + c.name);
    // Rows with an empty `sync` vary just the name, which the clock and LED commands do not take,
    // so they are skipped for those two.
    if (!c.sync.empty()) {
      auto s = sync_time(c.id);
      EXPECT_EQ(outcome_text(get(s)), c.sync);
      auto f = flash(c.id);
      EXPECT_EQ(outcome_text(get(f)), c.flash);
    }
    auto r = rename(c.id, c.name);
    EXPECT_EQ(outcome_text(get(r)), c.rename);
  }
  // A refusal comes before the exchange, so nothing is written and no flash is announced.
  EXPECT_TRUE(a_->writes().empty());
  EXPECT_TRUE(events_->payloads(texts::kEventFlashLedStarted).empty());
}

TEST_F(DeviceCommandTest, ClockOnAThenBReleasesAAndHoldsB) {
  store_adapter();
  auto first = sync_time("  " + std::string(kA) + " ");
  EXPECT_EQ(outcome_text(get(first)), "校准时间成功（保持连接）");
  // The date comes from the link's manual clock, which makes the request text exact: 2025-03-14
  // 09:30:00.
  EXPECT_EQ(a_->requests(), std::vector<std::string>{"@date20250314093000/"});
  EXPECT_EQ(held(), std::string(kA));

  // Again on A: A is not released.
  auto again = sync_time(std::string(kA));
  EXPECT_TRUE(get(again));
  // The release step is given the target's own id, so a command on the device already held must
  // not disconnect it.
  EXPECT_EQ(a_->calls(SimOp::kDisconnect), 0);

  // B's command releases A once it has the gate and before its own exchange; B is recorded as held
  // after its reply has made the command a success.
  auto second = flash(std::string(kB));
  EXPECT_EQ(outcome_text(get(second)), "闪灯完成：flashledOK");
  EXPECT_FALSE(a_->connected());
  EXPECT_TRUE(b_->connected());
  EXPECT_EQ(held(), std::string(kB));
  EXPECT_TRUE(events_->payloads(texts::kEventNameUpdated).empty());
}

// A device is recorded as held after a success, and a failure does not clear the record. A
// therefore stays held from the first command through both failures.
TEST_F(DeviceCommandTest, AFailureLeavesTheHeldDeviceAsItWas) {
  store_adapter();
  auto first = sync_time(std::string(kA));
  ASSERT_TRUE(get(first));
  a_->set_reply(ReplyVariant::kStreamClosed);
  auto failed = sync_time(std::string(kA));
  EXPECT_EQ(outcome_text(get(failed)), "error: 收到空应答流");
  EXPECT_EQ(held(), std::string(kA));
  EXPECT_TRUE(a_->connected()) << "a failed exchange leaves the connection open";

  // A timed-out clock on A: still held, the time-out text as written.
  a_->set_reply(ReplyVariant::kSilence);
  // The list of deadlines grows over the whole test, so the new wait is recognised by one more
  // than the count taken here.
  const std::size_t waits = deadlines_.deadlines().size();
  auto silent = sync_time(std::string(kA));
  ASSERT_TRUE(deadlines_.wait_for_waits(waits + 1));
  // The clock moves after the wait has begun. Advanced earlier, it would also push back the
  // deadline computed from it, and the wait would not end.
  deadlines_.advance(seconds(12));
  EXPECT_EQ(outcome_text(get(silent)),
            "error: 等待设备应答超时：12 秒内未收到 SetDateOK。\n命令已写入，请检查设备是否在 FFE4 上上报字符串。\n"
            "蓝牙连接仍会保持。");
  EXPECT_EQ(held(), std::string(kA));
}

// A's flash is kept waiting for a reply, so it holds the gate while a clock command for B is
// started. B may then neither write nor release A until the flash has ended.
TEST_F(DeviceCommandTest, TwoCommandsAtOnceTakeTurns) {
  store_adapter();
  auto hold_a = sync_time(std::string(kA));
  ASSERT_TRUE(get(hold_a));
  a_->set_reply(ReplyVariant::kSilence);
  // Counted from here: an exchange whose reply is already there need not start its deadline.
  const std::size_t waits = deadlines_.deadlines().size();
  auto on_a = flash(std::string(kA));
  ASSERT_TRUE(deadlines_.wait_for_waits(waits + 1));  // A's exchange waits for its reply, holding the gate
  // Another task taking turns on the gate (as the initialisation does) finds the device of the
  // exchange before it already held.
  auto other_task = asio::co_spawn(
      runtime_.executor(),
      [](std::shared_ptr<GattGate> gate, std::shared_ptr<AdapterState> state) -> awaitable<std::optional<std::string>> {
        // Takes the gate before the adapter state's lock, the same order as the commands, so the
        // two cannot deadlock.
        auto turn = co_await gate->mutex.lock();
        auto guard = co_await state->mutex.lock();
        co_return state->held_device_id;
      }(gatt_gate_, adapter_state_),
      asio::use_future);
  auto on_b = sync_time(std::string(kB));
  // Nothing of B's may happen while A's exchange runs: no write, and A is not released under it.
  EXPECT_TRUE(b_->writes().empty());
  // Had B released the held device before taking the gate, A would be cut off here in the middle
  // of its exchange.
  EXPECT_TRUE(a_->connected());
  deadlines_.advance(seconds(20));
  // A flash without a reply in time is a success with an empty text, so A is held again before the
  // gate passes on.
  EXPECT_EQ(outcome_text(get(on_a)), "") << "A's exchange ran to its end undisturbed";
  // Asks for some held device, not for a particular one, so the check does not depend on whether
  // this task or B gets the gate first.
  EXPECT_TRUE(get(other_task).has_value());
  EXPECT_EQ(outcome_text(get(on_b)), "校准时间成功（保持连接）");
  EXPECT_FALSE(a_->connected());
  EXPECT_EQ(held(), std::string(kB));
}

// `events` is a running total over the rows, since the recorded events are not cleared. The closed
// stream still raises it from 3 to 4, because the request had been written; the failed write
// leaves it at 4.
TEST_F(DeviceCommandTest, FlashAnnouncesTheWrittenRequest) {
  store_adapter();
  const struct {
    ReplyVariant reply;
    bool write_fails;
    std::string outcome;
    std::size_t events;  // flash-led-started sent so far
    bool held;
  } cases[] = {
      {ReplyVariant::kUpperCase, false, "闪灯完成：FLASHLEDOK", 1, true},
      {ReplyVariant::kTrailingNuls, false, "闪灯完成：flashledOK", 2, true},
      {ReplyVariant::kSilence, false, "", 3, true},  // no reply in 20 s: done all the same
      {ReplyVariant::kStreamClosed, false, "error: 收到空应答流", 4, false},
      {ReplyVariant::kNormal, true, "error: 写入命令失败：second", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Without this reset, A would still be held from an earlier row and the failing rows could not
    // show that they record nothing.
    run([&]() -> awaitable<void> {
      auto guard = co_await adapter_state_->mutex.lock();
      adapter_state_->held_device_id.reset();
    });
    a_->set_reply(c.reply);
    if (c.write_fails) {
      // Both kinds of write have to fail for the command to fail, and the text reported is that of
      // the write without response, "second".
      a_->fail_next(SimOp::kWrite, "first");
      a_->fail_next(SimOp::kWriteWithoutResponse, "second");
    }
    const std::size_t waits = deadlines_.deadlines().size();
    auto done = flash(" " + std::string(kA));
    // The other rows end without a time-out, so the clock is moved for the silent counter alone.
    if (c.reply == ReplyVariant::kSilence) {
      ASSERT_TRUE(deadlines_.wait_for_waits(waits + 1));
      deadlines_.advance(seconds(20));
    }
    EXPECT_EQ(outcome_text(get(done)), c.outcome);
    const auto events = events_->payloads(texts::kEventFlashLedStarted);
    ASSERT_EQ(events.size(), c.events);
    EXPECT_EQ(events.back(), (Json{{"deviceId", std::string(kA)}}));
    EXPECT_EQ(held().has_value(), c.held);
  }
}

TEST_F(DeviceCommandTest, RenameStoresAndAnnouncesTheTrimmedName) {
  store_adapter();
  // A is connected and held; renaming B must leave it so.
  auto connect_a = sync_time(std::string(kA));
  ASSERT_TRUE(get(connect_a));

  // Twelve characters, the longest name allowed, though 36 bytes in UTF-8: the limit counts
  // characters, not bytes. The ideographic space put before it below must be trimmed like an
  // ordinary one.
  const std::string name = "一二三四五六七八九十一二";
  auto done = rename(" " + std::string(kB) + " ", "\u3000" + name + "  ");
  EXPECT_EQ(outcome_text(get(done)), "null");
  EXPECT_EQ(b_->requests(), std::vector<std::string>{"@setname" + name + "/"});
  EXPECT_EQ(b_->stored_name(), name);
  EXPECT_EQ(registry_name(kB), name);
  EXPECT_EQ(db::testing::stored_profile_name(*db_, kB), name);
  EXPECT_EQ(events_->payloads(texts::kEventNameUpdated),
            std::vector<Json>{(Json{{"deviceId", std::string(kB)}, {"name", name}})});
  // One event in all: the clock command on A sends none, so this one comes from the rename.
  const auto devices = events_->payloads(texts::kEventDevice);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["id"], std::string(kB));
  EXPECT_EQ(devices[0]["name"], name);
  EXPECT_TRUE(events_->payloads(texts::kEventFlashLedStarted).empty());
  // The rename neither releases the held device nor records its own, so A stays connected and held
  // although B was used last.
  EXPECT_TRUE(a_->connected());
  EXPECT_EQ(held(), std::string(kA));
}

TEST_F(DeviceCommandTest, RenameWhoseProfileWriteFailsStillAnswersNull) {
  store_adapter();
  {
    // The inner scope gives the database lock back before the rename starts, as its profile write
    // needs the same database.
    auto conn = db_->conn.lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("DROP TABLE pelmora_device_profiles"));
  }
  auto done = rename(std::string(kB), "Wheel B");
  // The counter has confirmed the name by then, so the failed write is dropped and the registry
  // and both events still follow.
  EXPECT_EQ(outcome_text(get(done)), "null");
  EXPECT_EQ(registry_name(kB), "Wheel B");
  EXPECT_EQ(events_->payloads(texts::kEventNameUpdated).size(), 1u);
  EXPECT_EQ(events_->payloads(texts::kEventDevice).size(), 1u);
}

TEST_F(DeviceCommandTest, RenameThatTimesOutChangesNothing) {
  store_adapter();
  // With this variant the reply does not satisfy the wait for SetNameOK, so the command ends by
  // its 12 s time-out.
  b_->set_reply(ReplyVariant::kSplit);
  auto done = rename(std::string(kB), "Wheel B");
  // No exchange has run before in this test, so the first wait is the rename's own and no earlier
  // count is needed.
  ASSERT_TRUE(deadlines_.wait_for_waits(1));
  deadlines_.advance(seconds(12));
  EXPECT_EQ(outcome_text(get(done)),
            "error: 等待设备应答超时：12 秒内未收到 SetNameOK。\n命令已写入，请检查设备是否在 FFE4 上上报字符串。\n"
            "蓝牙连接仍会保持。");
  // The command returns on the failed exchange before it touches the registry, the profile or the
  // events, so the old name stays and no profile is stored.
  EXPECT_EQ(registry_name(kB), "Old name");
  EXPECT_EQ(db::testing::stored_profile_name(*db_, kB), std::nullopt);
  EXPECT_TRUE(events_->payloads(texts::kEventNameUpdated).empty());
  EXPECT_TRUE(events_->payloads(texts::kEventDevice).empty());
}

}  // namespace
}  // namespace collector::ble::testing
