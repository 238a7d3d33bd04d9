// Scan control and the scan loop on the simulated adapter: the probe, starting and stopping, the
// generations of consecutive scans, the device events a counter's advertisements produce and the
// trace lines of every kind of adapter event.

#include <gtest/gtest.h>

#include "ble/adv_record.h"
#include "ble/device_commands.h"
#include "ble/link_test_support.h"
#include "ble/readiness.h"
#include "ble/scan_control.h"
#include "ble/texts.h"
#include "db/profiles.h"

namespace collector::ble::testing {
namespace {

using sim::SimOp;
using sim::SimWorld;

// Tests compare names derived from these addresses literally: counter_config gives the counter at
// kAddrA the local name "PelmoraCounter-2201", which ends in the last two address bytes. Changing
// an address means changing those expectations too.
constexpr std::string_view kAddrA = "C4:7F:0E:11:22:01";
constexpr std::string_view kAddrB = "C4:7F:0E:11:22:02";

// The scan runs on the runtime's executor while the test body goes on, so a test first waits for a
// recorded event or trace line and then reads the rest. The recorder is not emptied between steps:
// each count a test waits for is a total since the test began, not a number of new events.
class ScanTest : public BleLinkTest {
 protected:
  // The adapter exists before any test body runs, so adapter(0) is valid from the start. Tests
  // that need a platform without one replace link_->central with that of another world.
  ScanTest() { world_->add_adapter(); }

  // Keeps the order in which the events were sent, so the result can be compared as a sequence.
  // Its size also serves as the number of device events of `id` so far.
  std::vector<std::uint32_t> increments_of(std::string_view id) const {
    std::vector<std::uint32_t> out;
    for (const auto& event : events_->payloads("pelmora-device"))
      if (event["id"] == id) out.push_back(event["incremental"].get<std::uint32_t>());
    return out;
  }

  // Advances the world by one advertising period and waits until `id` has `events` device events.
  void advertise_until(std::string_view id, std::size_t events) {
    // `events` is a running total. The first decoded advertisement of a counter adds one event and
    // each later one adds two (the update, then the manufacturer data), so callers ask for 1, 3, 5
    // on consecutive periods. A failed ASSERT here leaves just this helper; the calling test goes
    // on.
    advance(1s);
    ASSERT_TRUE(events_->wait_until([&] { return increments_of(id).size() >= events; })) << id;
  }

  // Waits until the loop has handled every event sent so far: a state update queues behind them.
  void settle() {
    // The number of lines is taken before the power report is sent; taken afterwards, it could
    // already include the new line and the wait would ask for one too many. The call leaves an
    // adapter_state line of its own in the trace, so a test that compares those lines cannot use
    // it freely.
    const std::size_t before = events_->traces(texts::kTagAdapterState).size();
    world_->adapter(0)->set_power(central::AdapterPower::kPoweredOn);
    ASSERT_TRUE(events_->wait_for_trace(texts::kTagAdapterState, before + 1));
  }

  // One advertisement of `address` carrying exactly `entries`, handled completely by the loop.
  void advertise_entries(std::string_view address, const std::vector<central::ManufacturerEntry>& entries) {
    // The address must parse, as the result is dereferenced unchecked. Settling after each call
    // keeps consecutive advertisements apart: the trace lines of one are complete before the next
    // is sent.
    ASSERT_TRUE(world_->advertise_now(*central::PeripheralId::parse(address), entries));
    settle();
  }

  // The LED command on `id`, as the page sends it.
  Result<std::string> flash(std::string id) {
    auto done = asio::co_spawn(runtime_.executor(),
                               ble_flash_device_led(host_, std::move(id), adapter_state_, gatt_gate_, registry_, link_),
                               asio::use_future);
    // A command that does not end has no result to return, and get() would block for good. The
    // failure is recorded first, then the process ends.
    if (done.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the command did not end";
      std::abort();
    }
    return done.get();
  }

  // An advertisement entry as a counter sends it, encrypted with the key the link decrypts with.
  // `bytes` sets the payload length after encryption: 15 cuts the last byte off the block, 20
  // appends four bytes of 0xEE behind an intact one.
  central::ManufacturerEntry counter_entry(std::uint16_t today_count, std::size_t bytes = kAdvBlockSize) const {
    const auto block = encrypt_advertisement(PelmoraAdvRecord{1, 0x10, 20250314, today_count}, link_->key);
    central::Bytes data(block.begin(), block.end());
    data.resize(bytes, 0xEE);
    return {texts::kPelmoraCompanyId, data};
  }
};

// ---- The adapter probe ---------------------------------------------------------------------------

TEST_F(ScanTest, ProbeAnswersNullWhenTheFirstAdapterCanScanAndLeavesNoTrace) {
  auto adapter = world_->adapter(0);
  EXPECT_TRUE(run([&] { return ble_check_adapter(link_); }));
  // One start and one stop show that the probe really tries a scan and gives it back, rather than
  // just listing the adapter.
  EXPECT_EQ(adapter->calls(SimOp::kStartScan), 1);
  EXPECT_EQ(adapter->calls(SimOp::kStopScan), 1);
  EXPECT_FALSE(adapter->scanning());

  adapter->fail_next(SimOp::kStopScan, "stop refused");
  EXPECT_TRUE(run([&] { return ble_check_adapter(link_); })) << "a failed stop is ignored";

  // The probe shares link_ with the scan but must not look like one: the running flag stays clear,
  // and neither the trace nor the log mentions it, even after the failed stop above.
  EXPECT_FALSE(running_->is_set());
  EXPECT_TRUE(events_->payloads("ble-debug-log").empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ScanTest, ProbeFailureTexts) {
  world_->fail_next(SimOp::kAdapters, "org.bluez.Error.Failed");
  auto listing = run([&] { return ble_check_adapter(link_); });
  EXPECT_EQ(listing.error().text, texts::kProbeCannotList);

  // The injected listing failure was used up by the first probe, so this one gets past the listing
  // and fails at the next stage, the start of the scan. Each stage has its own text.
  world_->adapter(0)->fail_next(SimOp::kStartScan, "Adapter is powered off");
  auto scanning = run([&] { return ble_check_adapter(link_); });
  EXPECT_EQ(scanning.error().text, texts::kProbeCannotScan);
  EXPECT_EQ(world_->adapter(0)->calls(SimOp::kStopScan), 0) << "no stop after a failed start";

  link_->central = SimWorld::create(clock_, runtime_.executor(), link_->key)->central();
  auto none = run([&] { return ble_check_adapter(link_); });
  EXPECT_EQ(none.error().text, texts::kProbeNoAdapter);
}

// A page reload probes the adapter while the scan runs: the probe's own scan session ends, the
// scan's goes on hearing the counters.
TEST_F(ScanTest, ProbeWhileScanningLeavesTheScanRunning) {
  world_->add_counter(counter_config(kAddrA));
  start_listening();
  advertise_until(kAddrA, 1);
  EXPECT_TRUE(run([&] { return ble_check_adapter(link_); }));
  EXPECT_TRUE(world_->adapter(0)->scanning());
  // One more advertisement brings the total from 1 to 3. Had the probe's stop ended the scan's
  // session as well, nothing more would be heard and this wait would fail.
  advertise_until(kAddrA, 3);
  EXPECT_TRUE(events_->traces(texts::kTagScanStop).empty());
}

// ---- Starting and stopping -----------------------------------------------------------------------

TEST_F(ScanTest, SecondStartWhileRunningOnlyTracesScanInfo) {
  start_listening();
  start_scan();
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanInfo));

  const auto info = events_->traces(texts::kTagScanInfo);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["detail"], texts::kScanAlreadyRunning);
  EXPECT_EQ(info[0]["id"], "—");
  // The scan task lists the adapters once when it starts, so a single listing shows that the
  // second start did not launch another task. The wait for scan_info above is needed first, or the
  // count could be read before the second start was handled.
  EXPECT_EQ(world_->calls(SimOp::kAdapters), 1) << "one scan task";
  EXPECT_EQ(events_->traces(texts::kTagScanStart).size(), 1u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] BLE scan started"});
  EXPECT_TRUE(running_->is_set());
}

TEST_F(ScanTest, StopWhileIdleDoesNothing) {
  stop_scan();
  EXPECT_TRUE(events_->payloads("ble-debug-log").empty());
  EXPECT_TRUE(log_lines().empty());
  EXPECT_FALSE(running_->is_set());
}

TEST_F(ScanTest, StopIsTracedAndLoggedAndTheLoopEndsWithinOnePass) {
  start_listening();
  stop_scan();
  EXPECT_FALSE(running_->is_set());
  // The flag is clear as soon as the stop is requested, but the loop ends later. scan_stop is the
  // last of the four lines, so waiting for it makes the whole sequence readable. The adapter's own
  // state may follow later still, hence the polling at the end.
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanStop));

  const auto lines = events_->payloads("ble-debug-log");
  std::vector<std::string> tags;
  for (const auto& line : lines) tags.push_back(line["trace"]);
  EXPECT_EQ(tags, (std::vector<std::string>{"adapter_info", "scan_start", "scan_stop_req", "scan_stop"}));
  EXPECT_EQ(lines[0]["detail"], "hci0 (simulated adapter)");
  EXPECT_EQ(lines[1]["detail"], texts::kScanStarted);
  EXPECT_EQ(lines[2]["detail"], texts::kScanStopRequested);
  EXPECT_EQ(lines[3]["detail"], texts::kScanLoopEnded);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[INFO] BLE scan started", "[INFO] BLE scan stop requested"}));
  EXPECT_TRUE(eventually([&] { return !world_->adapter(0)->scanning(); }));
}

TEST_F(ScanTest, StopFollowedAtOnceByStartKeepsTheNewScanAlive) {
  world_->add_counter(counter_config(kAddrA));
  start_listening();
  stop_scan();
  start_scan();
  // The old loop ends, the new one takes over the adapter.
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanStart, 2));
  // The second scan_start alone does not prove that the old loop let go of the adapter. One open
  // event stream means the old one is closed and the new one is listening, so the checks below
  // look at the state after the handover.
  ASSERT_TRUE(eventually([&] { return world_->adapter(0)->open_event_streams() == 1; }));
  EXPECT_EQ(events_->traces(texts::kTagScanStop).size(), 1u);
  EXPECT_TRUE(running_->is_set()) << "the old task's end must not clear the new scan's flag";
  EXPECT_TRUE(world_->adapter(0)->scanning()) << "the old loop's stop must come before the new start";

  advertise_until(kAddrA, 1);
  advertise_until(kAddrA, 3);
  EXPECT_EQ(events_->traces(texts::kTagScanStart).size(), 2u) << "no third loop";
}

TEST_F(ScanTest, WithoutAdapterTheScanEndsByItselfAndAcceptsTheNextStart) {
  link_->central = SimWorld::create(clock_, runtime_.executor(), link_->key)->central();
  start_scan();
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanError));
  EXPECT_EQ(events_->traces(texts::kTagScanError)[0]["detail"], texts::kNoAdapterFound);
  // The flag has to be clear before the next start_scan(), which would otherwise find a scan
  // running and only trace scan_info. The task clears it itself on failure, without a stop from
  // the user.
  ASSERT_TRUE(eventually([&] { return !running_->is_set(); }));

  auto failing = SimWorld::create(clock_, runtime_.executor(), link_->key);
  failing->fail_next(SimOp::kAdapters, "org.bluez.Error.NotReady");
  link_->central = failing->central();
  start_scan();  // no stop needed in between
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanError, 2));
  EXPECT_EQ(events_->traces(texts::kTagScanError)[1]["detail"], "枚举适配器失败：org.bluez.Error.NotReady");
  EXPECT_TRUE(eventually([&] { return !running_->is_set(); }));
  EXPECT_TRUE(events_->traces(texts::kTagScanStart).empty());
}

TEST_F(ScanTest, AdapterStaysStoredAfterTheScanEnded) {
  // The injected failure is used up by the scan's own query, which traces "?" and carries on. The
  // query at the end of the test therefore succeeds and returns the real description, from the
  // adapter that is still stored.
  world_->adapter(0)->fail_next(SimOp::kDescription, "no name");
  start_listening();
  EXPECT_EQ(events_->traces(texts::kTagAdapterInfo)[0]["detail"], "?");
  stop_scan();
  // A free task slot means the scan task has ended, not merely that a stop was requested. Only
  // then does finding the adapter show that it outlives the scan. The state is read with its mutex
  // held.
  ASSERT_TRUE(eventually([&] { return !running_->task_slot.is_locked(); }));
  auto guard = run([&]() -> awaitable<AsyncMutex::Guard> { co_return co_await adapter_state_->mutex.lock(); });
  ASSERT_TRUE(adapter_state_->adapter);
  auto description = run([&] { return adapter_state_->adapter->description(); });
  EXPECT_EQ(*description, "hci0 (simulated adapter)");
}

TEST_F(ScanTest, EventStreamFailureStopsTheScanAndIsTraced) {
  world_->adapter(0)->fail_next(SimOp::kEvents, "event subscription refused");
  start_scan();
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanError));
  EXPECT_EQ(events_->traces(texts::kTagScanError)[0]["detail"], "event subscription refused");
  // The scan is started and traced before the event stream is opened, so scan_start appears
  // although the subscription then fails. The session that is already on has to be stopped again,
  // exactly once.
  EXPECT_EQ(events_->traces(texts::kTagScanStart).size(), 1u);
  EXPECT_TRUE(eventually([&] { return !running_->is_set(); }));
  EXPECT_FALSE(world_->adapter(0)->scanning()) << "a scan nobody listens to must not stay on";
  EXPECT_EQ(world_->adapter(0)->calls(SimOp::kStopScan), 1);
}

TEST_F(ScanTest, StartEmptiesTheRegistryAndLoadsTheStoredNames) {
  ASSERT_TRUE(db::upsert_device_profile(*db_, std::string(kAddrB), "Wheel B"));
  registry_->upsert("AA:AA:AA:AA:AA:AA", [](DeviceRegistryEntry& e) { e.init_ready = true; });
  start_listening();
  EXPECT_FALSE(registry_->read("AA:AA:AA:AA:AA:AA", [](const DeviceRegistryEntry&) {}));
  std::optional<std::string> name;
  // No counter advertises in this test, so the entry for kAddrB can come only from the stored
  // profile. The entry put in by hand before the start is gone, which shows that the registry is
  // emptied before the names are loaded.
  EXPECT_TRUE(registry_->read(kAddrB, [&](const DeviceRegistryEntry& e) { name = e.name; }));
  EXPECT_EQ(name, "Wheel B");
}

// ---- Device events -------------------------------------------------------------------------------

TEST_F(ScanTest, DeviceEventsCarryTheLapsSinceTheLastEvent) {
  auto a = world_->add_counter(counter_config(kAddrA));
  auto b = world_->add_counter(counter_config(kAddrB));
  a->set_day_count(120);
  b->set_day_count(400);
  start_listening();
  advertise_until(kAddrA, 1);  // the first event of a device: 0
  a->set_day_count(125);
  b->set_day_count(3);  // a new day on the device: the new count is the increment
  advertise_until(kAddrA, 3);
  advertise_until(kAddrA, 5);
  // advertise_until waited for kAddrA alone; the events of kAddrB from the same period may still
  // be on their way.
  ASSERT_TRUE(events_->wait_until([&] { return increments_of(kAddrB).size() >= 5; }));

  // Each advertisement after the first sends an `updated` event (with the last decoded record)
  // before its manufacturer data.
  EXPECT_EQ(increments_of(kAddrA), (std::vector<std::uint32_t>{0, 0, 5, 0, 0}));
  // For kAddrA the count goes from 120 to 125: first event 0, then the update repeats the record
  // of 120 and adds 0, then the new data adds 125 - 120 = 5. For kAddrB it goes from 400 to 3. A
  // lower count is not subtracted, which would wrap around in an unsigned number; the 3 itself is
  // the increment.
  EXPECT_EQ(increments_of(kAddrB), (std::vector<std::uint32_t>{0, 0, 3, 0, 0}));

  const auto event = events_->payloads("pelmora-device").back();
  EXPECT_EQ(keys_of(event), (std::vector<std::string>{"id", "name", "incremental", "todayCount", "broadcastDateYyyymmdd",
                                            "updatedAt", "synced", "initReady", "rssi"}));
  // The last event may belong to either counter, so the expected count depends on its id. The time
  // is the manual clock's: 09:30:00 plus three periods of one second.
  EXPECT_EQ(event["todayCount"], event["id"] == kAddrA ? 125 : 3);
  EXPECT_EQ(event["broadcastDateYyyymmdd"], 20250314);
  EXPECT_EQ(event["updatedAt"], "2025-03-14 09:30:03");
  EXPECT_EQ(event["synced"], false);
  EXPECT_EQ(event["initReady"], false);
  EXPECT_EQ(event["rssi"], -60);

  const auto mfg = events_->traces(texts::kTagMfgData);
  // The first record has nothing to compare with. The trace says so with a dash, while the device
  // event of the same record carries 0.
  EXPECT_EQ(mfg.front()["detail"], "Pelmora CID 0x07D7 | 类型=0x01 固件=0x10 日期=20250314 当天圈数=120 广播增量=—");
}

TEST_F(ScanTest, DisplayNameDecidesWhetherADeviceEventIsSent) {
  // A stored name takes precedence over the advertised one and is enough for an event, even if the
  // advertised name does not match. Without one, the advertised name must begin with
  // "PelmoraCounter", in that case: "pelmoracounter-2205" and "PelmoraCount" give no event. In the
  // last row the literal is split after \xFF because the C of "Counter" would otherwise be read as
  // another hex digit; the stray \xC3 comes out as U+FFFD.
  const struct {
    const char* address;
    std::optional<std::string> local_name;
    std::optional<std::string> stored_name;
    std::optional<std::string> expected;  // none: no device event
  } cases[] = {
      {"C4:7F:0E:11:22:01", "PelmoraCounter-2201", "Wheel A", "Wheel A"},
      {"C4:7F:0E:11:22:02", "PelmoraCounter-2202", std::nullopt, "PelmoraCounter-2202"},
      {"C4:7F:0E:11:22:03", "PelmoraCounter", std::nullopt, "PelmoraCounter"},
      {"C4:7F:0E:11:22:04", "PelmoraCounter-x", "", ""},
      {"C4:7F:0E:11:22:05", "pelmoracounter-2205", std::nullopt, std::nullopt},
      {"C4:7F:0E:11:22:06", "PelmoraCount", std::nullopt, std::nullopt},
      {"C4:7F:0E:11:22:07", std::nullopt, std::nullopt, std::nullopt},
      {"C4:7F:0E:11:22:08", "Pelmora\xFF" "Counter", "Wheel \xC3", "Wheel \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto config = counter_config(c.address);
    config.local_name = c.local_name;
    world_->add_counter(config);
    if (c.stored_name) {
      ASSERT_TRUE(db::upsert_device_profile(*db_, c.address, *c.stored_name));
    }
  }
  start_listening();
  // A zero step sends the advertisements that are due now, and settling lets the loop work through
  // them. Without the wait, the rows that expect no event would pass simply because the loop had
  // not reached them yet.
  advance(0s);
  settle();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto events = events_->payloads("pelmora-device");
    const auto it = std::find_if(events.begin(), events.end(), [&](const Json& e) { return e["id"] == c.address; });
    if (!c.expected) {
      EXPECT_EQ(it, events.end());
    } else {
      ASSERT_NE(it, events.end());
      EXPECT_EQ((*it)["name"], *c.expected);
      // dump() throws on text that is not valid UTF-8, so this checks that a broken name was
      // repaired before it entered the event.
      EXPECT_NO_THROW((void)it->dump());
    }
  }
  // A name that came over the air broken reaches the trace repaired, too.
  for (const auto& line : events_->payloads("ble-debug-log")) EXPECT_NO_THROW((void)line.dump());
}

// A counter without a stored name: the database is asked once, so a long storage command that
// holds the database does not stop its device events.
TEST_F(ScanTest, NoStoredNameIsAskedForOncePerScan) {
  world_->add_counter(counter_config(kAddrA));
  start_listening();
  advertise_until(kAddrA, 1);
  bool remembered = false;
  // An entry without a name can mean "not asked yet" or "asked, and there is none". The
  // no_stored_name flag marks the second case, and it is what spares the database further queries.
  registry_->read(kAddrA, [&](const DeviceRegistryEntry& e) { remembered = e.no_stored_name && !e.name; });
  EXPECT_TRUE(remembered);
  {
    auto busy = db_->conn.lock();  // a chart series at a year of data, say
    ASSERT_TRUE(busy);
    advertise_until(kAddrA, 3);
  }
  // A name stored meanwhile through the registry (a rename) is what the events carry.
  registry_->update(kAddrA, [](DeviceRegistryEntry& e) { e.name = "Wheel A"; });
  advertise_until(kAddrA, 5);
  EXPECT_EQ(events_->payloads("pelmora-device").back()["name"], "Wheel A");
}

// A counter first heard while a storage command holds the database: the loop does not wait for
// its stored name, the events carry the advertised one, and the stored name is read once the
// database is free again.
TEST_F(ScanTest, StoredNameIsNotWaitedForWhileTheDatabaseIsHeld) {
  world_->add_counter(counter_config(kAddrA));
  start_listening();
  // The start loads the stored names into the registry, so a name stored before it would already
  // be known. Stored afterwards, it has to be read by the loop itself.
  ASSERT_TRUE(db::upsert_device_profile(*db_, std::string(kAddrA), "Wheel A"));  // stored after the start
  {
    auto busy = db_->conn.lock();
    ASSERT_TRUE(busy);
    advertise_until(kAddrA, 1);
    advertise_until(kAddrA, 3);
  }
  const auto held = events_->payloads("pelmora-device");
  // Index 0 is the event of the first advertisement, index 2 the manufacturer data event of the
  // second. The lock was held for both, so the name must not be marked as missing meanwhile: the
  // next advertisement, with the database free, has to look it up again.
  ASSERT_GE(held.size(), 3u);
  EXPECT_EQ(held[0]["name"], "PelmoraCounter-2201");
  EXPECT_EQ(held[2]["name"], "PelmoraCounter-2201");
  advertise_until(kAddrA, 5);
  EXPECT_EQ(events_->payloads("pelmora-device").back()["name"], "Wheel A");
}

TEST_F(ScanTest, FirstDecodedAdvertisementQueuesTheDeviceForInitialisation) {
  world_->add_counter(counter_config(kAddrA));
  start_listening();
  advertise_until(kAddrA, 1);
  // Both variables start with the opposite of what is expected, so the test fails if the entry is
  // missing and the callback does not run.
  bool queued = false;
  bool clock_synced = true;
  registry_->read(kAddrA, [&](const DeviceRegistryEntry& e) {
    queued = e.queued;
    clock_synced = e.clock_synced;
  });
  EXPECT_TRUE(queued);
  EXPECT_FALSE(clock_synced);
  EXPECT_EQ(pick_next_init_device(*registry_, 0), std::string(kAddrA));
  EXPECT_EQ(check_device_ready(*registry_, kAddrA).error().text, texts::kDeviceSyncing);
}

// ---- Trace lines of the loop ---------------------------------------------------------------------

TEST_F(ScanTest, ManufacturerDataLines) {
  auto config = counter_config(kAddrA);
  config.rssi = -67;
  world_->add_counter(config);
  start_listening();
  const central::ManufacturerEntry other{0x004C, {0x02, 0x15}};
  // The first payload is one byte short and gives no record, so no device event. The second
  // decodes and gives increment 0. The third has a foreign entry before its own and four surplus
  // bytes, which are ignored: its update repeats 7 laps and adds 0, then its data adds 9 - 7 = 2.
  advertise_entries(kAddrA, {counter_entry(7, 15)});
  advertise_entries(kAddrA, {counter_entry(7, 16)});
  advertise_entries(kAddrA, {other, counter_entry(9, 20)});

  std::vector<std::string> details;
  for (const auto& line : events_->traces(texts::kTagMfgData)) details.push_back(line["detail"]);
  EXPECT_EQ(details, (std::vector<std::string>{
                         "Pelmora CID 0x07D7 | 载荷过短 (15 bytes)",
                         "Pelmora CID 0x07D7 | 类型=0x01 固件=0x10 日期=20250314 当天圈数=7 广播增量=—",
                         "mfg CID 0x004C (2 bytes, 非 Pelmora)",
                         "Pelmora CID 0x07D7 | 类型=0x01 固件=0x10 日期=20250314 当天圈数=9 广播增量=2",
                     }));
  const auto line = events_->traces(texts::kTagMfgData).front();
  EXPECT_EQ(keys_of(line), (std::vector<std::string>{"iso", "trace", "id", "localName", "rssi", "detail"}));
  EXPECT_EQ(line["iso"], "2025-03-14 09:30:00");
  EXPECT_EQ(line["id"], kAddrA);
  EXPECT_EQ(line["localName"], "PelmoraCounter-2201");
  EXPECT_EQ(line["rssi"], -67);
  EXPECT_EQ(increments_of(kAddrA), (std::vector<std::uint32_t>{0, 0, 2})) << "the too-short entry decodes nothing";
}

TEST_F(ScanTest, ServiceDataServicesAndAdapterStateLines) {
  auto config = counter_config(kAddrA);
  config.service_data = std::vector<central::ServiceDataEntry>{
      {*central::Uuid::parse("0000fe95-0000-1000-8000-00805f9b34fb"), {1, 2, 3}},
      {central::Uuid::from_short(0x180F), {4}}};
  config.services.emplace();
  // Nine services, 0x1800 to 0x1808: the trace line gives the full number but lists just the first
  // six. The service data above has two entries, of which the line describes the first.
  for (std::uint16_t i = 0; i < 9; ++i) config.services->push_back(central::Uuid::from_short(0x1800 + i));
  auto silent = counter_config(kAddrB);
  // emplace() makes the optional hold an empty list, which is not the same as having no service
  // data: the event is still sent and traced, with a null detail. The missing name and signal
  // strength appear as null too.
  silent.service_data.emplace();  // an event without entries
  silent.local_name.reset();
  silent.rssi.reset();
  world_->add_counter(config);
  world_->add_counter(silent);
  start_listening();
  advance(0s);
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagServiceData, 2));
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagServicesAdv));
  // The power report comes after the waits for the other lines, and settle() is avoided here, so
  // that PoweredOff is the first adapter_state line in the trace.
  world_->adapter(0)->set_power(central::AdapterPower::kPoweredOff);
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagAdapterState));

  const auto data = events_->traces(texts::kTagServiceData);
  EXPECT_EQ(data[0]["detail"], "svc 0000fe95-0000… … 3 bytes");
  EXPECT_EQ(data[1]["id"], kAddrB);
  EXPECT_TRUE(data[1]["detail"].is_null());
  EXPECT_TRUE(data[1]["localName"].is_null());
  EXPECT_TRUE(data[1]["rssi"].is_null());
  EXPECT_EQ(events_->traces(texts::kTagServicesAdv)[0]["detail"],
            "9 service(s): 00001800-0000…, 00001801-0000…, 00001802-0000…, 00001803-0000…, 00001804-0000…, "
            "00001805-0000…");
  const auto discovered = events_->traces(texts::kTagDiscovered);
  ASSERT_EQ(discovered.size(), 2u);
  EXPECT_TRUE(discovered[1]["localName"].is_null() && discovered[1]["detail"].is_null());
  const auto state = events_->traces(texts::kTagAdapterState);
  EXPECT_EQ(state[0]["detail"], "PoweredOff");
  EXPECT_EQ(state[0]["id"], "—");
  EXPECT_TRUE(running_->is_set()) << "the loop goes on listening";
}

TEST_F(ScanTest, APowerCycleResumesTheScanAndItsDeviceEvents) {
  auto a = world_->add_counter(counter_config(kAddrA));
  start_listening();
  advertise_until(kAddrA, 1);
  auto adapter = world_->adapter(0);
  // The failure hits the next start of a scan, which is the resume at the first PoweredOn. The
  // resume at the second PoweredOn then succeeds, so the test also shows that a failed resume does
  // not end the loop.
  adapter->fail_next(SimOp::kStartScan, "org.bluez.Error.NotReady: Resource Not Ready");
  for (auto power : {central::AdapterPower::kPoweredOff, central::AdapterPower::kPoweredOn,  // resume fails
                     central::AdapterPower::kUnknown, central::AdapterPower::kPoweredOn}) {
    const std::size_t before = events_->traces(texts::kTagAdapterState).size();
    adapter->set_power(power);
    // Waiting for each state before setting the next keeps the four reports apart and their trace
    // lines in a fixed order.
    ASSERT_TRUE(events_->wait_for_trace(texts::kTagAdapterState, before + 1));
  }
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanStart, 2));
  EXPECT_TRUE(adapter->scanning());
  a->set_day_count(9);
  advance(1s);
  EXPECT_TRUE(events_->wait_until([&] {
    for (const auto& event : events_->payloads("pelmora-device"))
      if (event["todayCount"] == 9) return true;
    return false;
  })) << "the device events go on";

  std::vector<std::string> lines;
  for (const auto& line : events_->payloads("ble-debug-log")) {
    const std::string tag = line["trace"];
    if (tag == texts::kTagAdapterState || tag == texts::kTagScanStart || tag == texts::kTagScanError)
      lines.push_back(tag + " " + line["detail"].get<std::string>());
  }
  const std::vector<std::string> expected = {
      "scan_start " + std::string(texts::kScanStarted),
      "adapter_state PoweredOff",
      "adapter_state PoweredOn",
      "scan_error 适配器重新上电后重新开始扫描失败：org.bluez.Error.NotReady: Resource Not Ready",
      "adapter_state Unknown",
      "adapter_state PoweredOn",
      "scan_start 适配器已重新上电，已按原条件重新开始扫描。",
  };
  EXPECT_EQ(lines, expected);
}

// The platform takes the adapter away while a collection runs, without a stop: the scan says why,
// keeps running, and comes back on the first powered adapter once there is one, where the device
// events go on and a device command reaches the counter through the new adapter. One scan lives
// through all three, one after the other.
TEST_F(ScanTest, ScanComesBackWhenTheAdapterOrTheServiceReturns) {
  world_->add_counter(counter_config(kAddrA));
  start_listening();
  advertise_until(kAddrA, 1);
  // Waits until the counter has been initialised over a connection. The later checks for a
  // forgotten held device and for no idle links then have something that could have been left
  // behind.
  ASSERT_TRUE(events_->wait_until([&] { return !events_->payloads(texts::kEventInitReady).empty(); }));
  const std::string service_gone = texts::fill_text(
      texts::kScanInterrupted, {texts::fill_text(texts::kInterruptServiceGone, {"the Bluetooth service is not running"})});
  // The cases share one world and build on each other, so their order matters: the third adds a
  // second adapter beside the one the first case brought back.
  struct Case {
    std::string name;
    std::function<void()> take_away;
    std::string interrupted;  // the scan_error line
    std::function<std::shared_ptr<sim::SimAdapter>()> bring_back;  // the adapter that scans afterwards
  };
  const std::vector<Case> cases = {
      {"the adapter is unplugged and comes back, powered on a moment later",
       [&] { world_->remove_adapter(world_->adapter(0)); },
       texts::fill_text(texts::kScanInterrupted, {texts::kInterruptAdapterGone}),
       [&] {
         // The adapter returns switched off, so finding it in the list is not enough; the scan has
         // to wait for the change to PoweredOn.
         sim::SimAdapterConfig off;
         off.power = central::AdapterPower::kPoweredOff;
         auto adapter = world_->add_adapter(off);
         adapter->set_power(central::AdapterPower::kPoweredOn);
         return adapter;
       }},
      {"the Bluetooth service restarts", [&] { world_->set_service_running(false); }, service_gone,
       [&] {
         world_->set_service_running(true);
         return world_->adapter(0);
       }},
      {"the service restarts with its first adapter off: the next one is taken",
       [&] {
         world_->add_adapter();
         world_->set_service_running(false);
         world_->adapter(0)->set_power(central::AdapterPower::kPoweredOff);
       },
       service_gone,
       [&] {
         world_->set_service_running(true);
         return world_->adapter(1);
       }},
  };
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    c.take_away();
    ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanError, round));
    EXPECT_EQ(events_->traces(texts::kTagScanError).back()["detail"], c.interrupted);
    EXPECT_TRUE(running_->is_set()) << "the collection keeps running";
    auto adapter = c.bring_back();
    // The first start already left one scan_start line, so round n waits for n + 1 of them, but
    // for n scan_error lines. The loop is not restarted in between, which is why no scan_stop may
    // appear at the end.
    ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanStart, round + 1));
    EXPECT_EQ(events_->traces(texts::kTagScanStart).back()["detail"], texts::kScanResumedAfterInterruption);
    EXPECT_TRUE(adapter->scanning());
    {
      // The guard lives in its own block so that the mutex is free again before flash(), which is
      // handed the same adapter state.
      auto guard = run([&]() -> awaitable<AsyncMutex::Guard> { co_return co_await adapter_state_->mutex.lock(); });
      EXPECT_FALSE(adapter_state_->held_device_id) << "the held link went with the old adapter";
    }
    EXPECT_TRUE(gatt_gate_->idle_before(std::chrono::steady_clock::time_point::max()).empty());

    // Events of earlier rounds are still recorded, so the target is relative: one more than heard
    // so far can come only from the adapter scanning now.
    const std::size_t heard = increments_of(kAddrA).size();
    advertise_until(kAddrA, heard + 1);
    auto flashed = flash(std::string(kAddrA));
    ASSERT_TRUE(flashed) << flashed.error().text;
    EXPECT_EQ(*flashed, "闪灯完成：flashledOK");
  }
  EXPECT_TRUE(events_->traces(texts::kTagScanStop).empty());
  EXPECT_EQ(events_->traces(texts::kTagAdapterInfo).size(), cases.size() + 1) << "each adapter is described";
}

TEST_F(ScanTest, AStopWhileWaitingForTheAdapterEndsTheScan) {
  start_listening();
  world_->set_service_running(false);
  // The scan_error line shows that the loop has noticed the loss. Stopping earlier would test the
  // stop of a scan that is still listening rather than of one waiting for an adapter.
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanError));
  stop_scan();
  ASSERT_TRUE(events_->wait_for_trace(texts::kTagScanStop));
  // The task must have ended before the service returns. Otherwise it could still be waiting at
  // that moment, and the checks below would depend on timing.
  ASSERT_TRUE(eventually([&] { return !running_->task_slot.is_locked(); }));
  EXPECT_FALSE(running_->is_set());
  world_->set_service_running(true);
  EXPECT_EQ(events_->traces(texts::kTagScanStart).size(), 1u) << "nothing comes back after the stop";
  EXPECT_FALSE(world_->adapter(0)->scanning());
}

}  // namespace
}  // namespace collector::ble::testing
