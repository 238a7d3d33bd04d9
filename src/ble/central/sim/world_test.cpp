// The simulated world's own behaviour: what a virtual counter broadcasts and answers, and the test
// controls. The interface contract itself is the conformance suite's.

#include "ble/central/sim/world.h"

#include "ble/central/adv_block.h"
#include "ble/central/sim/sim_test_support.h"

namespace collector::ble::sim {
namespace {

using namespace std::chrono_literals;

using central::Adapter;
using central::CentralEvent;
using central::Characteristic;
using central::NextStatus;
using central::Peripheral;
using central::WriteType;
using Kind = CentralEvent::Kind;
using testing::counter_config;

// g++ 12 can destroy a temporary of a co_await full-expression twice: arguments and expected values
// that own memory are kept in locals.
const central::ScanFilter kAnyDevice{};

// A success gives an empty string, so comparing the result with an error text checks in one step
// that the call failed and why.
std::string error_of(const Status& status) { return status ? std::string() : status.error().text; }

constexpr std::string_view kAddress = "C4:7F:0E:11:22:01";

// Two clocks matter in these tests. `advance()` steps the simulated world, up to a whole day at
// once, while the waits of `next_for()` in the helpers run on the real steady clock. A helper's
// coroutine captures locals by reference, which holds because `run()` hands back the coroutine's
// result and so returns after it has finished.
class SimWorldBehaviour : public testing::SimWorldTest {
 protected:
  // The first adapter, scanning, and an event stream opened before the scan.
  struct Scan {
    std::shared_ptr<Adapter> adapter;
    central::EventStream events;
    // Null when the scan could not start: `EXPECT_TRUE` records the failure but lets the test go
    // on.
    std::unique_ptr<central::ScanSession> session;
  };

  Scan start_scan() {
    return run([&]() -> awaitable<Scan> {
      auto adapters = co_await world_->central()->adapters();
      auto adapter = adapters->front();
      // The stream buffers from here on, so nothing the scan reports can fall between its start
      // and the first `drain()`.
      auto events = co_await adapter->events();
      auto session = co_await adapter->start_scan(kAnyDevice);
      EXPECT_TRUE(session);
      // The stream is move-only because a second owner would break the rule of one reader; it is
      // moved into the result, not copied.
      co_return Scan{adapter, std::move(*events), session ? std::move(*session) : nullptr};
    });
  }

  // Every event that is already waiting in the stream.
  std::vector<CentralEvent> drain(central::EventStream& events) {
    return run([&]() -> awaitable<std::vector<CentralEvent>> {
      std::vector<CentralEvent> out;
      for (;;) {
        // The 20 ms are real time and start afresh after each value. A time-out takes no value
        // with it, so an event arriving later stays for the next `drain()`.
        auto next = co_await events.next_for(20ms);
        // An ended stream stops the loop just as a quiet one does; a test that cares about the
        // difference has to ask `next_for()` itself.
        if (next.status != NextStatus::kItem) co_return out;
        out.push_back(std::move(*next.item));
      }
    });
  }

  // The counter, connected, discovered and subscribed, with its notification stream.
  struct Link {
    std::shared_ptr<Peripheral> peripheral;
    Characteristic write;
    central::NotificationStream notifications;
  };

  // Works again on a counter that is already connected, which lets a test call it repeatedly to
  // get a fresh notification stream.
  Link link(Scan& scan) {
    // Time stands still here, but the step lets out a broadcast that is due, as in the advertising
    // test, so that a counter just added can be seen before its address is looked up.
    advance(0ms);
    return run([&]() -> awaitable<Link> {
      auto peripheral = *co_await scan.adapter->peripheral(*PeripheralId::parse(kAddress));
      EXPECT_TRUE(co_await peripheral->connect());
      EXPECT_TRUE(co_await peripheral->discover_services());
      Characteristic write, notify;
      // The UUID alone decides, not the service. If a table held the same UUID twice, the later
      // entry would win.
      for (const auto& c : peripheral->characteristics()) {
        if (c.uuid == Uuid::from_short(0xFFE1)) write = c;
        if (c.uuid == Uuid::from_short(0xFFE4)) notify = c;
      }
      // Subscribing and opening the stream both come before any write, since the counter answers a
      // request with a notification and a reply needs somewhere to land.
      EXPECT_TRUE(co_await peripheral->subscribe(notify));
      auto stream = co_await peripheral->notifications();
      co_return Link{peripheral, write, std::move(*stream)};
    });
  }

  // Writes `request` and collects the notifications that follow within a short while; "<end>"
  // marks a stream the platform closed.
  std::vector<std::string> exchange(Link& l, std::string_view request, WriteType type = WriteType::kWithResponse) {
    return run([&]() -> awaitable<std::vector<std::string>> {
      const std::vector<std::uint8_t> bytes(request.begin(), request.end());
      EXPECT_TRUE(co_await l.peripheral->write(l.write, bytes, type));
      std::vector<std::string> out;
      for (;;) {
        // The window restarts after each notification, so a reply in several pieces is collected
        // whole, and a request without an answer costs 100 ms of real time.
        auto next = co_await l.notifications.next_for(100ms);
        // The marker is added first and the next line then returns, because an ended stream is not
        // an item either.
        if (next.status == NextStatus::kEnded) out.push_back("<end>");
        if (next.status != NextStatus::kItem) co_return out;
        // Built from the byte range rather than as a C string, so NUL bytes inside or at the end
        // of a notification survive into the comparison.
        out.emplace_back(next.item->value.begin(), next.item->value.end());
      }
    });
  }
};

TEST_F(SimWorldBehaviour, AdvertisesItsEncryptedRecordAtItsIntervalWhileScanned) {
  auto config = counter_config(kAddress);
  config.day_count = 345;
  config.firmware = 0x12;
  world_->add_adapter();
  world_->add_counter(config);
  auto scan = start_scan();

  // A step of zero is enough for the first broadcast: the counter is due as soon as it is scanned.
  advance(0ms);
  auto first = drain(scan.events);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, Kind::kDiscovered);
  EXPECT_EQ(first[0].peripheral.text(), kAddress);
  ASSERT_EQ(first[1].kind, Kind::kManufacturerData);
  ASSERT_EQ(first[1].manufacturer_data.size(), 1u);
  const auto& entry = first[1].manufacturer_data[0];
  EXPECT_EQ(entry.company, 0x07D7);
  // The firmware 0x12 and the count 345 set above must come back out of the encrypted bytes, which
  // shows that the record is built from the counter's own state.
  EXPECT_EQ(decrypt_advertisement(entry.data, built_in_advertisement_key()), (PelmoraAdvRecord{1, 0x12, 20250314, 345}));

  // Half an interval brings nothing; the second half completes one second and brings the next
  // broadcast. That one starts with `kUpdated`, since the device has been discovered already.
  advance(500ms);
  EXPECT_TRUE(drain(scan.events).empty());
  advance(500ms);
  auto second = drain(scan.events);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].kind, Kind::kUpdated);

  // The stop is awaited before time moves on, so the five seconds that follow would show five more
  // broadcasts if scanning were still active.
  run([&]() -> awaitable<void> { EXPECT_TRUE(co_await scan.session->stop()); });
  advance(5s);
  EXPECT_TRUE(drain(scan.events).empty());
}

// All the counters share one world and one scan. Their events arrive in a single stream and are
// sorted out by address afterwards.
TEST_F(SimWorldBehaviour, PayloadShapesAndExtraAdvertisementData) {
  const auto fe95 = *Uuid::parse("0000fe95-0000-1000-8000-00805f9b34fb");
  struct Case {
    std::string name;
    std::function<void(SimCounterConfig&)> shape;
    // In broadcast order, so the two "other company" cases differ only in the order of the same
    // entries.
    std::vector<std::pair<std::uint16_t, std::size_t>> entries;  // company, size
    // Events expected after `kDiscovered` and `kManufacturerData`, in this order.
    std::vector<Kind> extra_events;
  };
  const Case cases[] = {
      {"plain", [](auto&) {}, {{0x07D7, 16}}, {}},
      {"extra bytes", [](auto& c) { c.extra_bytes = 4; }, {{0x07D7, 20}}, {}},
      {"too short", [](auto& c) { c.payload_bytes = 15; }, {{0x07D7, 15}}, {}},
      {"other company after", [](auto& c) { c.other_manufacturer_data = {{0x004C, {2, 0x15}}}; },
       {{0x07D7, 16}, {0x004C, 2}}, {}},
      {"other company first",
       [](auto& c) {
         c.other_manufacturer_data = {{0x004C, {2, 0x15}}};
         c.other_manufacturer_data_first = true;
       },
       {{0x004C, 2}, {0x07D7, 16}}, {}},
      {"service data and services",
       [&](auto& c) {
         c.service_data = std::vector<ServiceDataEntry>{{fe95, {1, 2, 3}}};
         // Nine copies of one UUID: the expected size of 9 below shows that duplicates are neither
         // merged nor cut off.
         c.services = std::vector<Uuid>(9, fe95);
       },
       {{0x07D7, 16}}, {Kind::kServiceData, Kind::kServices}},
      {"empty service data", [](auto& c) { c.service_data = std::vector<ServiceDataEntry>{}; }, {{0x07D7, 16}},
       {Kind::kServiceData}},
  };
  world_->add_adapter();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index becomes the last digit of the address, which works for up to ten cases; an index
    // of 10 would give "010" as the last group.
    const std::string address = "C4:7F:0E:11:22:0" + std::to_string(i);
    auto config = counter_config(address);
    cases[i].shape(config);
    world_->add_counter(config);
  }
  auto scan = start_scan();
  advance(0ms);
  auto events = drain(scan.events);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto id = *PeripheralId::parse("C4:7F:0E:11:22:0" + std::to_string(i));
    std::vector<Kind> kinds;
    for (const auto& e : events) {
      if (e.peripheral != id) continue;
      kinds.push_back(e.kind);
      if (e.kind == Kind::kManufacturerData) {
        std::vector<std::pair<std::uint16_t, std::size_t>> got;
        for (const auto& m : e.manufacturer_data) got.emplace_back(m.company, m.data.size());
        EXPECT_EQ(got, cases[i].entries);
      }
      // The guard is needed for the "empty service data" case: a list that is set but empty still
      // produces the event, while one left unset produces none.
      if (e.kind == Kind::kServiceData && !e.service_data.empty()) {
        EXPECT_EQ(e.service_data[0].data, (Bytes{1, 2, 3}));
      }
      if (e.kind == Kind::kServices) {
        EXPECT_EQ(e.services.size(), 9u);
      }
    }
    std::vector<Kind> expected = {Kind::kDiscovered, Kind::kManufacturerData};
    expected.insert(expected.end(), cases[i].extra_events.begin(), cases[i].extra_events.end());
    EXPECT_EQ(kinds, expected);
  }
}

TEST_F(SimWorldBehaviour, RunsLapsInBoutsAndStartsANewDayAtItsOwnMidnight) {
  auto config = counter_config(kAddress, "2025-03-14 23:58:00");
  config.day_count = 500;
  config.bout = SimBout{60s, 30s, 60};  // 30 s of running, one lap a second, every minute
  auto counter = world_->add_counter(config);

  // One lap a second for 30 s: 500 + 30 = 530. The next 30 s are the rest of the first minute and
  // add nothing.
  advance(30s);
  EXPECT_EQ(counter->day_count(), 530);
  advance(30s);  // resting
  EXPECT_EQ(counter->day_count(), 530);
  EXPECT_EQ(counter->date(), 20250314u);
  // The bout from 23:59:00 adds another 30 laps, but midnight falls at the end of this step and
  // sets the count back to 0.
  advance(60s);  // 00:00:00 on the counter's clock
  EXPECT_EQ(counter->date(), 20250315u);
  EXPECT_EQ(counter->day_count(), 0);
  advance(45s);  // 30 s of the next bout have run
  EXPECT_EQ(counter->day_count(), 30);
  // Without the reset, 1440 bouts of 30 laps would bring the count to 30 + 43200 = 43230.
  advance(24h);  // a whole day in one step: reset again, and only today's laps count
  EXPECT_EQ(counter->date(), 20250316u);
  EXPECT_EQ(counter->day_count(), 30);  // 00:00:45 of the new day: 30 s of running
}

TEST_F(SimWorldBehaviour, AnswersTheTextProtocol) {
  auto config = counter_config(kAddress);
  config.day_count = 77;
  config.stored_name = "Wheel A";
  world_->add_adapter();
  auto counter = world_->add_counter(config);
  auto scan = start_scan();
  auto l = link(scan);

  EXPECT_EQ(exchange(l, "@getname/"), (std::vector<std::string>{"[n]Wheel A[/n]"}));
  EXPECT_EQ(exchange(l, "@setname轮子一号/"), (std::vector<std::string>{"SetNameOK"}));
  EXPECT_EQ(counter->stored_name(), "轮子一号");
  EXPECT_EQ(exchange(l, "@getname/"), (std::vector<std::string>{"[n]轮子一号[/n]"}));
  // The reply is a notification, so it comes even when the write itself asks for no response.
  EXPECT_EQ(exchange(l, "@flashled/", WriteType::kWithoutResponse), (std::vector<std::string>{"flashledOK"}));
  EXPECT_EQ(counter->flash_count(), 1);
  // Setting the clock to another day starts a new day count.
  EXPECT_EQ(exchange(l, "@date20250401120000/"), (std::vector<std::string>{"SetDateOK"}));
  EXPECT_EQ(counter->date(), 20250401u);
  EXPECT_EQ(counter->day_count(), 0);
  // Requests it does not understand get no answer.
  EXPECT_TRUE(exchange(l, "@date2025/").empty());
  // The earlier request has the frame but 4 digits where the accepted date has 14; this one lacks
  // the leading "@" and the closing "/".
  EXPECT_TRUE(exchange(l, "hello").empty());
  // Requests are logged as they arrive, including those that got no answer.
  EXPECT_EQ(counter->requests(), (std::vector<std::string>{"@getname/", "@setname轮子一号/", "@getname/", "@flashled/",
                                                           "@date20250401120000/", "@date2025/", "hello"}));
}

TEST_F(SimWorldBehaviour, ReplyVariants) {
  const struct {
    ReplyVariant variant;
    // Compared in full and in order. The trailing-NUL text is built with an explicit length, 10
    // letters plus 2 NULs, because a plain literal would stop at the first NUL.
    std::vector<std::string> notifications;
  } cases[] = {
      {ReplyVariant::kNormal, {"flashledOK"}},
      {ReplyVariant::kLowerCase, {"flashledok"}},
      {ReplyVariant::kTrailingNuls, {std::string("flashledOK\0\0", 12)}},
      {ReplyVariant::kJunkFirst, {"BUSY", "flashledOK"}},
      {ReplyVariant::kSplit, {"flash", "ledOK"}},
      {ReplyVariant::kSilence, {}},
      {ReplyVariant::kStreamClosed, {"<end>"}},
  };
  world_->add_adapter();
  auto counter = world_->add_counter(counter_config(kAddress));
  auto scan = start_scan();
  for (const auto& c : cases) {
    SCOPED_TRACE(reply_variant_name(c.variant));
    counter->set_reply(c.variant);
    // Each variant gets its own link, so nothing left over from one reaches the next.
    auto l = link(scan);
    EXPECT_EQ(exchange(l, "@flashled/"), c.notifications);
  }

  // A delayed reply comes after the write, not with it.
  counter->set_reply(ReplyVariant::kNormal);
  counter->set_reply_delay(50ms);
  // The last variant above closed its stream, so the delayed reply needs a new one.
  auto l = link(scan);
  auto got = run([&]() -> awaitable<std::pair<NextStatus, NextStatus>> {
    const std::vector<std::uint8_t> bytes = {'@', 'f', 'l', 'a', 's', 'h', 'l', 'e', 'd', '/'};
    EXPECT_TRUE(co_await l.peripheral->write(l.write, bytes, WriteType::kWithResponse));
    // 1 ms is well short of the 50 ms delay. The time-out leaves the stream intact, so the second
    // wait still receives the reply; its 5 s are an upper bound, not a time that is spent.
    auto early = co_await l.notifications.next_for(1ms);
    auto late = co_await l.notifications.next_for(5s);
    co_return std::pair{early.status, late.status};
  });
  EXPECT_EQ(got.first, NextStatus::kTimedOut);
  EXPECT_EQ(got.second, NextStatus::kItem);
}

TEST_F(SimWorldBehaviour, GattLayoutsAfterFirstAndSecondDiscovery) {
  using Table = std::vector<std::pair<std::uint16_t, std::uint16_t>>;  // service, characteristic
  const Table standard = {{0x1800, 0x2A00}, {0xFFE0, 0xFFE1}, {0xFFE0, 0xFFE4}};
  const struct {
    GattLayout layout;
    Table first;
    Table second;
  } cases[] = {
      {GattLayout::kStandard, standard, standard},
      {GattLayout::kMissingWrite, {{0x1800, 0x2A00}, {0xFFE0, 0xFFE4}}, {{0x1800, 0x2A00}, {0xFFE0, 0xFFE4}}},
      {GattLayout::kMissingNotify, {{0x1800, 0x2A00}, {0xFFE0, 0xFFE1}}, {{0x1800, 0x2A00}, {0xFFE0, 0xFFE1}}},
      {GattLayout::kNoService, {{0x1800, 0x2A00}}, {{0x1800, 0x2A00}}},
      {GattLayout::kOtherService, {{0x1800, 0x2A00}, {0xFFF0, 0xFFE1}, {0xFFF0, 0xFFE4}},
       {{0x1800, 0x2A00}, {0xFFF0, 0xFFE1}, {0xFFF0, 0xFFE4}}},
      {GattLayout::kDuplicated,
       {{0x1800, 0x2A00}, {0xFFF0, 0xFFE1}, {0xFFF0, 0xFFE4}, {0xFFE0, 0xFFE1}, {0xFFE0, 0xFFE4}},
       {{0x1800, 0x2A00}, {0xFFF0, 0xFFE1}, {0xFFF0, 0xFFE4}, {0xFFE0, 0xFFE1}, {0xFFE0, 0xFFE4}}},
      {GattLayout::kAfterSecondDiscovery, {{0x1800, 0x2A00}}, standard},
  };
  world_->add_adapter();
  auto counter = world_->add_counter(counter_config(kAddress));
  auto scan = start_scan();
  advance(0ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(gatt_layout_name(c.layout));
    counter->set_gatt_layout(c.layout);
    auto tables = run([&]() -> awaitable<std::pair<Table, Table>> {
      auto peripheral = *co_await scan.adapter->peripheral(*PeripheralId::parse(kAddress));
      // Also runs in the first round, before any connection was made, so disconnecting an
      // unconnected peripheral has to succeed.
      EXPECT_TRUE(co_await peripheral->disconnect());
      EXPECT_TRUE(co_await peripheral->connect());
      // Bytes 2 and 3 of a UUID hold its 16-bit short form: 0xFF and 0xE1 give 0xFF << 8 | 0xE1 =
      // 0xFFE1.
      auto table = [&] {
        Table t;
        for (const auto& ch : peripheral->characteristics())
          t.emplace_back(ch.service.bytes[2] << 8 | ch.service.bytes[3], ch.uuid.bytes[2] << 8 | ch.uuid.bytes[3]);
        return t;
      };
      const int before = counter->discover_count();
      EXPECT_TRUE(co_await peripheral->discover_services());
      // A snapshot taken before the second discovery, because `table()` reads whatever the
      // peripheral holds at the time of the call.
      Table first = table();
      EXPECT_TRUE(co_await peripheral->discover_services());
      // Both calls must reach the counter; a second discovery answered from a cache would add only
      // 1.
      EXPECT_EQ(counter->discover_count(), before + 2);
      co_return std::pair{first, table()};
    });
    // The "after a second discovery" layout counts discoveries from the counter's start.
    if (c.layout != GattLayout::kAfterSecondDiscovery) {
      // That layout comes last, after six others with two discoveries each. The counter has then
      // been discovered 12 times, so its first table here is already the full one.
      EXPECT_EQ(tables.first, c.first);
    }
    EXPECT_EQ(tables.second, c.second);
  }

  // The first discovery of a fresh counter with that layout finds nothing of the protocol.
  auto config = counter_config("C4:7F:0E:11:22:09");
  config.gatt = GattLayout::kAfterSecondDiscovery;
  world_->add_counter(config);
  // This counter joined while the scan was running; one interval gives it time to broadcast before
  // its address is looked up.
  advance(1s);
  auto first = run([&]() -> awaitable<std::size_t> {
    auto peripheral = *co_await scan.adapter->peripheral(config.address);
    EXPECT_TRUE(co_await peripheral->connect());
    EXPECT_TRUE(co_await peripheral->discover_services());
    co_return peripheral->characteristics().size();
  });
  // Just 0x2A00 under 0x1800, the one entry in that layout's first table.
  EXPECT_EQ(first, 1u);
}

TEST_F(SimWorldBehaviour, FailuresDelaysCallCountersAndTheWriteLog) {
  world_->add_adapter();
  auto counter = world_->add_counter(counter_config(kAddress));
  auto scan = start_scan();
  advance(0ms);

  // Used up by one call: the first connect is refused with this text and the second succeeds.
  // `fail_always` stays in force, so both unsubscribes below fail.
  counter->fail_next(SimOp::kConnect, "le-connection-abort-by-local");
  counter->fail_always(SimOp::kUnsubscribe, "Operation failed with ATT error: 0x0e");
  run([&]() -> awaitable<void> {
    auto peripheral = *co_await scan.adapter->peripheral(*PeripheralId::parse(kAddress));
    auto refused_connect = co_await peripheral->connect();
    EXPECT_EQ(error_of(refused_connect), "le-connection-abort-by-local");
    EXPECT_TRUE(co_await peripheral->connect());
    // The refused attempt counts as well.
    EXPECT_EQ(counter->calls(SimOp::kConnect), 2);
    const Characteristic none{};
    auto refused = co_await peripheral->unsubscribe(none);
    EXPECT_EQ(error_of(refused), "Operation failed with ATT error: 0x0e");
    EXPECT_FALSE(co_await peripheral->unsubscribe(none));
  });
  counter->fail_always(SimOp::kUnsubscribe, "");

  // Set before `link()`, which writes nothing, so the failure waits for the first write below.
  counter->fail_next(SimOp::kWrite, "Operation failed with ATT error: 0x80");
  auto l = link(scan);
  EXPECT_TRUE(run([&]() -> awaitable<bool> {
                const std::vector<std::uint8_t> bytes = {'@', 'x', '/'};
                auto with = co_await l.peripheral->write(l.write, bytes, WriteType::kWithResponse);
                auto without = co_await l.peripheral->write(l.write, bytes, WriteType::kWithoutResponse);
                co_return !with && without;
              }));
  const auto log = counter->writes();
  // The log keeps refused writes too, marked as not accepted, whereas `requests()` shows the one
  // that got through.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, WriteType::kWithResponse);
  EXPECT_FALSE(log[0].accepted);
  EXPECT_EQ(log[1].type, WriteType::kWithoutResponse);
  EXPECT_TRUE(log[1].accepted);
  EXPECT_EQ(log[1].characteristic, Uuid::from_short(0xFFE1));
  EXPECT_EQ(counter->requests(), (std::vector<std::string>{"@x/"}));

  // A delay holds the operation back for at least that long.
  counter->set_delay(SimOp::kIsConnected, 40ms);
  const auto started = std::chrono::steady_clock::now();
  run([&]() -> awaitable<void> { EXPECT_EQ(co_await l.peripheral->is_connected(), Result<bool>(true)); });
  // A lower bound alone, since a slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
}

TEST_F(SimWorldBehaviour, DroppedLinksUnreadablePropertiesAndOutOfRange) {
  world_->add_adapter();
  auto counter = world_->add_counter(counter_config(kAddress));
  auto scan = start_scan();
  auto l = link(scan);
  // Clears what scanning and connecting have produced, so that the drop accounts for the single
  // event expected below.
  drain(scan.events);

  counter->drop_connection();
  auto ended = run([&]() -> awaitable<NextStatus> { co_return (co_await l.notifications.next_for(5s)).status; });
  EXPECT_EQ(ended, NextStatus::kEnded);
  auto events = drain(scan.events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::kDisconnected);

  counter->set_properties_unreadable(true);
  counter->set_in_range(false);
  run([&]() -> awaitable<void> {
    EXPECT_FALSE(co_await l.peripheral->properties());
    EXPECT_FALSE(co_await l.peripheral->connect());
  });
  // The scan is still running, so ten intervals without an event show that a counter out of range
  // does not broadcast.
  advance(10s);
  EXPECT_TRUE(drain(scan.events).empty());
  counter->set_properties_unreadable(false);
  counter->set_local_name(std::nullopt);
  counter->set_rssi(-91);
  // The counter is still out of range here: reading properties depends on the unreadable switch,
  // not on range.
  auto properties = run([&]() -> awaitable<Result<central::PeripheralProperties>> { co_return co_await l.peripheral->properties(); });
  ASSERT_TRUE(properties);
  EXPECT_FALSE(properties->local_name);
  EXPECT_EQ(properties->rssi, std::optional<std::int16_t>(-91));
}

TEST_F(SimWorldBehaviour, AdapterFailuresAndPowerStates) {
  auto central = world_->central();
  // Having no adapter is a successful, empty list and not an error.
  auto none = run([&]() -> awaitable<std::size_t> { co_return (co_await central->adapters())->size(); });
  EXPECT_EQ(none, 0u);  // a machine without an adapter

  auto adapter = world_->add_adapter();
  auto config = counter_config(kAddress);
  config.known = true;  // remembered by the platform before any scan
  world_->add_counter(config);
  // Three failures for three different operations, each spent by the first call of its kind; the
  // second call of each must succeed.
  world_->fail_next(SimOp::kAdapters, "org.bluez.Error.NotReady");
  adapter->fail_next(SimOp::kEvents, "org.freedesktop.DBus.Error.AccessDenied");
  adapter->fail_next(SimOp::kDescription, "org.bluez.Error.Failed");

  run([&]() -> awaitable<void> {
    EXPECT_EQ((co_await central->adapters()).error().text, "org.bluez.Error.NotReady");
    auto a = (co_await central->adapters())->front();
    EXPECT_EQ((co_await a->description()).error().text, "org.bluez.Error.Failed");
    auto description = co_await a->description();
    EXPECT_EQ(description.value_or(""), "hci0 (simulated adapter)");
    EXPECT_EQ((co_await a->events()).error().text, "org.freedesktop.DBus.Error.AccessDenied");
    // Nothing has been scanned yet, so the one entry is there because of `known`.
    auto known = co_await a->peripherals();
    EXPECT_EQ(known->size(), 1u);

    // Opened before the power changes, so that the state update is held for the reader.
    auto events = std::move(*co_await a->events());
    adapter->set_power(central::AdapterPower::kPoweredOff);
    auto update = co_await events.next_for(5s);
    EXPECT_EQ(update.item->kind, Kind::kStateUpdate);
    EXPECT_EQ(update.item->power, central::AdapterPower::kPoweredOff);
    EXPECT_EQ((co_await a->start_scan(kAnyDevice)).error().text, "Adapter is powered off");
    adapter->set_power(central::AdapterPower::kPoweredOn);
    auto session = co_await a->start_scan(kAnyDevice);
    EXPECT_TRUE(session);
    EXPECT_TRUE(adapter->scanning());

    adapter->end_event_streams();
    // Values pushed before the end are still read first, such as updates from powering on and
    // scanning, so the loop skips them until the stream ends. A time-out would also leave the
    // loop, but with a failed expectation.
    for (;;) {
      auto next = co_await events.next_for(5s);
      if (next.status != NextStatus::kItem) {
        EXPECT_EQ(next.status, NextStatus::kEnded);
        break;
      }
    }
  });
}

}  // namespace
}  // namespace collector::ble::sim
