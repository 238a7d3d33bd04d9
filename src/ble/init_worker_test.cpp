// The device-initialisation worker on the simulated adapter, stepped one pass at a time on a
// manual clock: which device each pass tries, the back-off after a failure, the clock-then-name
// exchange and its name-only retry, what a success changes and tells the page, and its end.

#include "ble/init_worker.h"

#include <gtest/gtest.h>

#include "ble/adv_record.h"
#include "ble/link_test_support.h"
#include "ble/prewarm.h"
#include "ble/texts.h"
#include "db/profiles.h"

namespace collector::ble::testing {
namespace {

using sim::SimCounter;
using sim::SimOp;
using std::chrono::milliseconds;

// The three addresses differ only in their last byte, so byte order is A, B, C whatever the order
// in which a test queues them.
constexpr std::string_view kA = "C4:7F:0E:11:22:0A";
constexpr std::string_view kB = "C4:7F:0E:11:22:0B";
constexpr std::string_view kC = "C4:7F:0E:11:22:0C";

// Holds the worker at the pause of every pass until the test lets it go on.
class PassStepper {
 public:
  explicit PassStepper(ManualClock& clock) : clock_(clock) {}

  // Each call takes the next number as its ticket and leaves once that many passes are granted. It
  // suspends for a millisecond between checks instead of blocking on the condition variable, which
  // would hold up a thread of the executor.
  awaitable<void> pause(milliseconds d) {
    std::uint64_t mine = 0;
    {
      std::lock_guard lock(mutex_);
      mine = ++entered_;
    }
    changed_.notify_all();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (free_ || granted_ >= mine) break;
      }
      co_await sleep_for(milliseconds(1));
    }
    // The clock moves only after the release and before left_ is counted, so a test woken by
    // leave_pauses already sees the later time. One pass adds the 250 ms of kInitPassPause.
    clock_.advance(d);
    {
      std::lock_guard lock(mutex_);
      ++left_;
    }
    changed_.notify_all();
  }

  // Lets `n` more passes start without waiting for them.
  void grant(std::uint64_t n) {
    // No notification is needed: pause polls granted_ by itself.
    std::lock_guard lock(mutex_);
    granted_ += n;
  }

  // Lets `n` passes run and waits until the worker is at the pause of the next one.
  bool run_passes(std::uint64_t n) {
    // The worker comes back to pause only when its pass is over. After the first pause (entered_
    // 1, granted_ 0), a call with 1 sets granted_ to 1 and returns when entered_ reaches 2. A call
    // with 0 just waits for the first pause. False after 10 s; the grant stays in force.
    std::unique_lock lock(mutex_);
    granted_ += n;
    return changed_.wait_for(lock, 10s, [&] { return entered_ > granted_; });
  }

  // Lets `n` more passes start and waits until they have.
  bool leave_pauses(std::uint64_t n) {
    // Returns while the granted pass may still be running, for passes that cannot end until the
    // test does something.
    std::unique_lock lock(mutex_);
    granted_ += n;
    return changed_.wait_for(lock, 10s, [&] { return left_ >= granted_; });
  }

  // Cannot be undone. A scan that still runs would then loop without stopping at its pauses, so
  // the fixture ends the scan first.
  void run_free() {
    std::lock_guard lock(mutex_);
    free_ = true;
  }

 private:
  ManualClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The three counts and free_ are guarded by mutex_. With a single worker, entered_ is left_
  // while it works and left_ + 1 while it is held at a pause.
  std::uint64_t entered_ = 0;
  std::uint64_t granted_ = 0;
  std::uint64_t left_ = 0;
  bool free_ = false;
};

// Runs the worker alone, without the scan loop, so the fixture supplies what the worker expects to
// find: an adapter in the adapter state, queued registry entries and a running scan generation.
class InitWorkerTest : public BleLinkTest {
 protected:
  InitWorkerTest() {
    world_->add_adapter();
    // Pauses taken through this hook move the manual clock at once and cost no real time; only the
    // pause between passes is handed to the stepper.
    link_->pause = [this](milliseconds d) -> awaitable<void> {
      clock_.advance(d);
      co_return;
    };
    link_->pass_pause = [this](milliseconds d) { return stepper_.pause(d); };
    adapter_state_->adapter = run([&] { return link_->central->adapters(); })->front();
    // What the profiles held for the device the moment the page was told its name.
    events_->observe([this](std::string_view event, const Json& payload) {
      if (event != texts::kEventInitReady && event != texts::kEventNameUpdated) return;
      const std::string id = payload["deviceId"];
      const std::string stored = db::testing::stored_profile_name(*db_, id).value_or("(none)");
      // Events are sent from the link's tasks while the test thread reads the list.
      std::lock_guard lock(announced_mutex_);
      announced_.push_back(std::string(event) + " " + id + ", stored: " + stored);
    });
  }

  // The scan is ended before the pauses are opened, so the worker leaves its loop at the next
  // check. It must be gone before the members are destroyed, because its pause hook uses stepper_.
  ~InitWorkerTest() override {
    running_->clear();
    stepper_.run_free();
    // The future is invalid in a test that never started the worker.
    if (worker_.valid()) {
      EXPECT_EQ(worker_.wait_for(10s), std::future_status::ready);
    }
  }

  // A counter the adapter knows, queued as the scan loop queues it at its first advertisement.
  std::shared_ptr<SimCounter> add_queued(std::string_view address, std::string stored_name = "Wheel") {
    // A known counter can be found without a scan. An empty stored_name makes it answer the name
    // request with no name.
    auto config = counter_config(address);
    config.known = true;
    config.stored_name = std::move(stored_name);
    auto counter = world_->add_counter(config);
    registry_->upsert(address, [](DeviceRegistryEntry& e) {
      e.adv = PelmoraAdvRecord{1, 0x10, 20250314, 7};
      e.queued = true;
    });
    return counter;
  }

  // Queue the devices and arrange their failures before the first pass is granted.
  void start_worker() {
    const auto generation = running_->try_start();
    ASSERT_TRUE(generation);
    ScanHandles scan{host_, link_states(link_), running_, *generation};
    worker_ = asio::co_spawn(link_->strand, ble_device_init_task(std::move(scan)), asio::use_future);
    // Zero passes: returns with the worker held at its first pause, so the next granted pass is
    // number 1.
    ASSERT_TRUE(stepper_.run_passes(0));
  }

  // Gives a copy, so expectations run outside the registry's read. An unknown id fails the test
  // and yields a default entry.
  DeviceRegistryEntry entry(std::string_view id) {
    DeviceRegistryEntry copy;
    EXPECT_TRUE(registry_->read(id, [&](const DeviceRegistryEntry& e) { copy = e; })) << id;
    return copy;
  }

  std::optional<std::string> held_device() {
    // The adapter state's mutex is awaited, so the read has to run as a coroutine.
    return run([&]() -> awaitable<std::optional<std::string>> {
      auto guard = co_await adapter_state_->mutex.lock();
      co_return adapter_state_->held_device_id;
    });
  }

  std::vector<std::string> announced() {
    std::lock_guard lock(announced_mutex_);
    return announced_;
  }

  // The last event of a named device's initialisation.
  bool announced_device(std::size_t count = 1) {
    return events_->wait_until([&] { return events_->payloads(texts::kEventDevice).size() >= count; });
  }

  // Refers to the base fixture's clock_, which is built before this member and destroyed after it.
  PassStepper stepper_{clock_};
  std::future<void> worker_;
  std::mutex announced_mutex_;
  std::vector<std::string> announced_;
};

// A line ending in "(none)" instead would mean that the page heard the name before it was written.
const std::vector<std::string> kAnnouncedAfterStoring = {
    "device-init-ready C4:7F:0E:11:22:0A, stored: Wheel A", "device-name-updated C4:7F:0E:11:22:0A, stored: Wheel A"};

// The pick counter grows on every pick, also when the device is still backing off, so three queued
// devices take turns. A fails in pass 1 and is due at 1 + 30 = 31; 30 is a multiple of 3, so pass
// 31 is A's turn again.
TEST_F(InitWorkerTest, TakesDevicesInByteOrderAndRetriesAFailureThirtyPassesLater) {
  // Queued B, A, C; every connect fails.
  std::map<std::string_view, std::shared_ptr<SimCounter>> counters;
  for (auto id : {kB, kA, kC}) {
    counters[id] = add_queued(id);
    counters[id]->fail_always(SimOp::kConnect, "le-connection-abort-by-local");
  }
  start_worker();
  std::vector<std::pair<std::uint64_t, std::string_view>> attempts;
  std::map<std::string_view, int> seen;
  for (int pass = 1; pass <= 34; ++pass) {
    ASSERT_TRUE(stepper_.run_passes(1)) << pass;
    for (auto& [id, counter] : counters) {
      // Comparing with the count after the previous pass ties an attempt to its pass; several
      // connect calls within one pass still make one entry.
      const int calls = counter->calls(SimOp::kConnect);
      if (calls != seen[id]) attempts.emplace_back(pass, id);
      seen[id] = calls;
    }
  }
  // Pass 34 picks A again (pick counter 33) but it backs off until pass 61: no attempt.
  const std::vector<std::pair<std::uint64_t, std::string_view>> expected = {
      {1, kA}, {2, kB}, {3, kC}, {31, kA}, {32, kB}, {33, kC}};
  EXPECT_EQ(attempts, expected);
  // The second failures count from their own passes: 31 + 30 for A and 33 + 30 for C.
  EXPECT_EQ(entry(kA).init_retry_pass, 61u);
  EXPECT_EQ(entry(kC).init_retry_pass, 63u);
  for (auto id : {kA, kB, kC}) {
    EXPECT_TRUE(entry(id).queued);
    EXPECT_FALSE(entry(id).init_ready);
  }
  EXPECT_TRUE(events_->payloads("ble-debug-log").empty());
  EXPECT_TRUE(events_->payloads("device-init-ready").empty());
  EXPECT_TRUE(events_->payloads("pelmora-device").empty());
  EXPECT_EQ(compute_connection_metrics(*metrics_).gatt_sample_count, 0u) << "no sample for a failed connect";
}

TEST_F(InitWorkerTest, ANamedDeviceIsStoredHeldAndAnnouncedInOrder) {
  auto counter = add_queued(kA, "Wheel A");
  start_worker();
  ASSERT_TRUE(stepper_.run_passes(1));
  const auto requests = counter->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The fixture's wall clock starts at 09:30:00, and the 250 ms of the first pass pause leave the
  // seconds at 00.
  EXPECT_EQ(requests[0], "@date20250314093000/") << "the host's local time, read after subscribing";
  EXPECT_EQ(requests[1], "@getname/");

  const auto e = entry(kA);
  EXPECT_TRUE(e.init_ready);
  EXPECT_FALSE(e.queued);
  EXPECT_TRUE(e.clock_synced);
  EXPECT_EQ(e.init_retry_pass, std::nullopt);
  EXPECT_EQ(e.name, "Wheel A");
  EXPECT_EQ(held_device(), std::string(kA));
  EXPECT_EQ(counter->date(), 20250314u);

  // The end of the pass is not enough here: the announcement is a separate task that first waits
  // for the name to be stored.
  ASSERT_TRUE(announced_device());
  EXPECT_EQ(announced(), kAnnouncedAfterStoring) << "the page is told only what is stored";

  const Json record = Json{{"deviceId", kA}, {"name", "Wheel A"}};
  EXPECT_EQ(events_->payloads("device-init-ready"), std::vector<Json>{record});
  EXPECT_EQ(keys_of(events_->payloads("device-init-ready").front()), (std::vector<std::string>{"deviceId", "name"}));
  EXPECT_EQ(events_->payloads("device-name-updated"), std::vector<Json>{record});
  const auto devices = events_->payloads("pelmora-device");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["name"], "Wheel A");
  EXPECT_EQ(devices[0]["initReady"], true);
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"device-init-ready", "device-name-updated",
                                                              "ble-debug-log", "pelmora-device"}));
  const auto timing = events_->traces(texts::kTagInitTiming);
  ASSERT_EQ(timing.size(), 1u);
  // The timing begins after the pass pause, and the manual clock does not move during the attempt,
  // hence 0 ms.
  EXPECT_EQ(timing[0]["detail"], "设备 C4:7F:0E:11:22:0A 初始化完成，耗时 0 ms（含 resolve + GATT 对时/取名称）");
  EXPECT_EQ(timing[0]["id"], "—");

  const auto metrics = compute_connection_metrics(*metrics_);
  // One sample covers the whole exchange, not each of its two requests.
  EXPECT_EQ(metrics.gatt_sample_count, 1u);
  EXPECT_EQ(metrics.init_sample_count, 1u);

  ASSERT_TRUE(stepper_.run_passes(3));
  EXPECT_EQ(counter->requests().size(), 2u) << "a ready device is never picked again";
}

// The worker and the device gate go on; the write, and with it the page's news of the name, wait
// for the database.
TEST_F(InitWorkerTest, ADatabaseHeldByAStorageCommandDelaysOnlyTheProfileWrite) {
  auto counter = add_queued(kA, "Wheel A");
  add_queued(kB, "Wheel B");
  start_worker();
  {
    auto held = db_->conn.lock();  // a long export holds the database throughout the attempts
    ASSERT_TRUE(held);
    ASSERT_TRUE(stepper_.run_passes(2)) << "the passes must not wait for the database";
    EXPECT_TRUE(entry(kA).init_ready);
    EXPECT_TRUE(entry(kB).init_ready);
    // The second attempt releases A before it holds B; the state keeps a single held device.
    EXPECT_EQ(held_device(), std::string(kB));
    // The worker is at its third pause by now, and a pass gives up its turn at the gate when it
    // ends.
    EXPECT_FALSE(gatt_gate_->mutex.is_locked()) << "a device command may go ahead";
    EXPECT_TRUE(events_->names().empty()) << "no name is announced before it is stored";
  }
  ASSERT_TRUE(announced_device(2));
  EXPECT_EQ(announced(), (std::vector<std::string>{kAnnouncedAfterStoring[0], kAnnouncedAfterStoring[1],
                                                   "device-init-ready C4:7F:0E:11:22:0B, stored: Wheel B",
                                                   "device-name-updated C4:7F:0E:11:22:0B, stored: Wheel B"}));
  EXPECT_EQ(events_->names(),
            (std::vector<std::string>{"device-init-ready", "device-name-updated", "ble-debug-log", "pelmora-device",
                                      "device-init-ready", "device-name-updated", "ble-debug-log", "pelmora-device"}));
}

// The notice is sent within the pass itself, since there is no name to store, so the events can be
// checked without waiting.
TEST_F(InitWorkerTest, AnEmptyNameMakesTheDeviceReadyWithTheNoticeOnly) {
  auto counter = add_queued(kA, "");
  start_worker();
  ASSERT_TRUE(stepper_.run_passes(1));
  const auto e = entry(kA);
  EXPECT_TRUE(e.init_ready);
  EXPECT_FALSE(e.queued);
  EXPECT_EQ(e.name, std::nullopt);
  EXPECT_EQ(events_->payloads("device-init-ready"), (std::vector<Json>{Json{{"deviceId", kA}, {"name", ""}}}));
  EXPECT_TRUE(events_->payloads("device-name-updated").empty());
  EXPECT_TRUE(events_->payloads("pelmora-device").empty());
  const auto timing = events_->traces(texts::kTagInitTiming);
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0]["detail"], "C4:7F:0E:11:22:0A init 0ms (no name)");
  EXPECT_EQ(db::testing::stored_profile_name(*db_, kA), std::nullopt);
  EXPECT_EQ(held_device(), std::nullopt);
}

TEST_F(InitWorkerTest, AClockSetButANameFailedIsRetriedWithTheNameOnly) {
  auto counter = add_queued(kA, "Wheel A");
  // The clock request goes through; both writes of the name request fail.
  counter->succeed_next(SimOp::kWrite);
  counter->fail_next(SimOp::kWrite, "Not permitted");
  counter->fail_next(SimOp::kWriteWithoutResponse, "Not permitted");
  start_worker();
  ASSERT_TRUE(stepper_.run_passes(1));
  EXPECT_TRUE(entry(kA).clock_synced);
  EXPECT_FALSE(entry(kA).init_ready);
  // Failed in pass 1, so due again at 1 + 30.
  EXPECT_EQ(entry(kA).init_retry_pass, 31u);
  EXPECT_EQ(counter->requests(), std::vector<std::string>{"@date20250314093000/"});
  EXPECT_EQ(compute_connection_metrics(*metrics_).gatt_sample_count, 0u)
      << "a clock-and-name exchange that failed records no sample";

  // Passes 2 to 30 return early because of the back-off; the last of these thirty, pass 31, makes
  // the attempt.
  ASSERT_TRUE(stepper_.run_passes(30));
  EXPECT_EQ(counter->requests(), (std::vector<std::string>{"@date20250314093000/", "@getname/"}));
  EXPECT_TRUE(entry(kA).init_ready);
  EXPECT_EQ(compute_connection_metrics(*metrics_).gatt_sample_count, 1u);
}

// Without an adapter the pass returns before the attempt starts, so no retry pass is set and the
// device is tried as soon as an adapter is there.
TEST_F(InitWorkerTest, PassesWithoutAdapterOrCandidatesChangeNothing) {
  auto counter = add_queued(kA);
  adapter_state_->adapter.reset();
  start_worker();
  ASSERT_TRUE(stepper_.run_passes(3));
  EXPECT_EQ(counter->calls(SimOp::kConnect), 0);
  EXPECT_EQ(entry(kA).init_retry_pass, std::nullopt) << "no attempt, no back-off";
  // The worker is held at its pause here, so the adapter is not replaced while a pass reads it.
  adapter_state_->adapter = run([&] { return link_->central->adapters(); })->front();
  ASSERT_TRUE(stepper_.run_passes(1));
  EXPECT_TRUE(entry(kA).init_ready);
}

TEST_F(InitWorkerTest, WaitsForTheDevicesPrewarm) {
  add_queued(kA);
  auto prewarm = prewarm_->try_begin(kA);  // a prewarm of the device runs
  start_worker();
  // run_passes would time out here, because the pass cannot end while it waits for the prewarm.
  ASSERT_TRUE(stepper_.leave_pauses(1));
  // Taken while the prewarm is still open; once it ends, the attempt begins its own lookups.
  const int lookups_before_end = world_->adapter(0)->calls(SimOp::kPeripherals);
  prewarm_->end(kA, prewarm);
  prewarm->fire();
  ASSERT_TRUE(eventually([&] { return entry(kA).init_ready; }));
  EXPECT_EQ(lookups_before_end, 0) << "nothing was looked up while the prewarm ran";
}

TEST_F(InitWorkerTest, AStopDuringAnAttemptLetsItFinishAndEndsTheWorker) {
  auto counter = add_queued(kA, "Wheel A");
  // Keeps the attempt inside its connect long enough for the stop to fall within it.
  counter->set_delay(SimOp::kConnect, milliseconds(300));
  start_worker();
  stepper_.grant(1);
  ASSERT_TRUE(eventually([&] { return counter->calls(SimOp::kConnect) == 1; }));  // the attempt runs
  stop_scan();
  // Only one pass was granted, so the worker must leave at its loop condition right after the
  // attempt; going to another pause would hold it there.
  ASSERT_EQ(worker_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(entry(kA).init_ready) << "the attempt that had begun was finished";
  // The announcement is a task of its own and may come after the worker has ended.
  ASSERT_TRUE(announced_device());
  EXPECT_EQ(events_->payloads("device-init-ready").size(), 1u);
}

}  // namespace
}  // namespace collector::ble::testing
