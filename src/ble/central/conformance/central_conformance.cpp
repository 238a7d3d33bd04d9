// The conformance suite of the BLE central interface (see central_conformance.h).

#include "ble/central/conformance/central_conformance.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace collector::ble::central::conformance {
namespace {

using namespace std::chrono_literals;
using Kind = CentralEvent::Kind;

// Every wait of the suite is bounded; a backend that never answers fails instead of hanging.
constexpr auto kPatience = 5s;

// g++ 12 can destroy a temporary of a co_await full-expression twice: arguments and expected values
// that own memory are kept in locals.
const ScanFilter kAnyDevice{};

// GoogleTest's own ASSERT macros leave with a plain return, which a coroutine may not contain, so
// this one records the failure and leaves with co_return. It ends just the coroutine it stands in,
// which must return awaitable<void>. It expands to a bare if, so inside an if/else keep the braces
// around it.
#define CO_ASSERT(cond)                           \
  if (!(cond)) {                                  \
    ADD_FAILURE() << "assertion failed: " #cond;  \
    co_return;                                    \
  }

// These constants are dereferenced unchecked while statics are initialised, so the literals must
// parse. The scan test compares this id's text as well; change both together.
const PeripheralId kCounterId = *PeripheralId::parse("C4:7F:0E:11:22:01");
// The 16-bit numbers written out in the Bluetooth base UUID: ffe0 takes the last four digits of
// the first group, giving 0000ffe0-0000-1000-8000-00805f9b34fb.
const Uuid kService = *Uuid::parse("0000ffe0-0000-1000-8000-00805f9b34fb");
const Uuid kWriteUuid = *Uuid::parse("0000ffe1-0000-1000-8000-00805f9b34fb");
const Uuid kNotifyUuid = *Uuid::parse("0000ffe4-0000-1000-8000-00805f9b34fb");

// The suite does not interpret the payload. One test compares the entry as a whole, the others
// just need an advertisement that carries manufacturer data.
ManufacturerEntry counter_entry() { return {0x07D7, Bytes(16, 0x5A)}; }

// A failed listing and an empty one both answer null. The central is asked again on each call,
// which is how tests obtain a second handle to the same adapter.
awaitable<std::shared_ptr<Adapter>> first_adapter(Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters || adapters->empty()) co_return nullptr;
  co_return adapters->front();
}

class Harness {
 public:
  // The rig is built on the runtime's executor, so the runtime has to exist first. The counter is
  // added but not advertised: until a test calls advertise(), the adapter has not seen it.
  explicit Harness(const RigFactory& factory) : runtime_(2), rig_(factory.make(runtime_.executor())) {
    // The RSSI of -58 differs from RigCounter's default of -60, so the properties check cannot
    // pass on the default value.
    rig_->add_counter(RigCounter{kCounterId, "PelmoraCounter-2201", -58});
  }

  Rig& rig() { return *rig_; }
  std::shared_ptr<Central> central() { return rig_->central(); }

  // Blocks the test thread until the body has finished. That is what allows the test lambdas to
  // capture the harness and locals by reference, and it keeps `body`, whose captures the running
  // coroutine uses, alive long enough.
  void run(std::function<awaitable<void>()> body) {
    auto done = asio::co_spawn(runtime_.executor(), body(), asio::use_future);
    // A second bound above kPatience. It catches awaits that have no limit of their own, such as
    // connect() or stop(); six full waits of 5 s also use it up.
    if (done.wait_for(30s) != std::future_status::ready) {
      std::fputs("conformance: the backend did not answer within 30 s\n", stderr);
      // Returning here would destroy the harness and the captured locals while the coroutine may
      // still use them, so the process ends instead of one test failing.
      std::abort();
    }
    // Rethrows an exception that escaped the body, so that GoogleTest sees it on the test thread.
    done.get();
  }

  // Runs `body` with the backend's first adapter.
  void run_on_adapter(std::function<awaitable<void>(std::shared_ptr<Adapter>)> body) {
    // Capturing by reference is sound because run() does not return before this coroutine is done;
    // `body` would dangle otherwise.
    run([&]() -> awaitable<void> {
      auto adapter = co_await first_adapter(*central());
      if (!adapter) {
        ADD_FAILURE() << "the backend lists no adapter";
        co_return;
      }
      co_await body(adapter);
    });
  }

 private:
  // Declared before the rig on purpose: members are destroyed in reverse order, so the backend
  // goes while its executor still exists.
  AsyncRuntime runtime_;
  std::unique_ptr<Rig> rig_;
};

// Reads events until one of `kind` about `id` (any peripheral for state updates) arrives.
awaitable<std::optional<CentralEvent>> event_of(EventStream& events, Kind kind, const PeripheralId& id = kCounterId) {
  // Events that do not match are consumed and lost to the caller, so wait for events in the order
  // they arrive. kPatience starts anew with each event read, so it limits the silence between
  // events, not the whole wait.
  for (;;) {
    auto next = co_await events.next_for(kPatience);
    // A timeout and an ended stream both answer nullopt; a test that must tell them apart reads
    // the stream itself.
    if (next.status != NextStatus::kItem) co_return std::nullopt;
    if (next.item->kind == kind && (kind == Kind::kStateUpdate || next.item->peripheral == id)) co_return next.item;
  }
}

// Waits for a notification whose text contains `word`; every notification names the notify
// characteristic that sent it.
awaitable<bool> notified(NotificationStream& stream, std::string_view word) {
  // Each notification is searched by itself and nothing is joined across them, so an answer split
  // over two notifications would not be found. Those without the word are dropped.
  for (;;) {
    auto next = co_await stream.next_for(kPatience);
    if (next.status != NextStatus::kItem) co_return false;
    // A wrong sender fails the test but does not stop the search.
    EXPECT_EQ(next.item->characteristic, kNotifyUuid);
    std::string text(next.item->value.begin(), next.item->value.end());
    if (text.find(word) != std::string::npos) co_return true;
  }
}

awaitable<std::unique_ptr<ScanSession>> open_session(Adapter& adapter) {
  auto session = co_await adapter.start_scan(kAnyDevice);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(session) << session.error().text;
  // The failure is recorded already, yet callers still have to check for null before they use the
  // session.
  co_return session ? std::move(*session) : nullptr;
}

// Waits until the rig reports the adapter discovering (or not), within the suite's patience.
awaitable<bool> discovering_becomes(Rig& rig, bool wanted) {
  // Polls every 5 ms, since the rig offers the discovering state as a value and not as an event. A
  // state that already holds answers true at once, so true means the state was reached, not that
  // it lasts.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (rig.discovering() != wanted) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(5ms);
  }
  co_return true;
}

// Scans until the counter is known to the adapter and hands back its peripheral; the scan session
// stays open in `session`.
awaitable<std::shared_ptr<Peripheral>> seen_counter(Rig& rig, Adapter& adapter,
                                                    std::unique_ptr<ScanSession>& session) {
  // The stream is opened before the scan and the advertisement, so the event awaited below cannot
  // slip past. It closes when this function returns; callers interested in later events open their
  // own.
  auto events = co_await adapter.events();
  if (!events) co_return nullptr;
  // Handed out through the parameter because letting go of the session would end discovery. The
  // caller's variable decides how long the scan runs.
  session = co_await open_session(adapter);
  if (!session) co_return nullptr;
  rig.advertise(kCounterId, {counter_entry()});
  // The lookup has to wait for this event: an adapter answers an error for a peripheral it has not
  // seen.
  if (!co_await event_of(*events, Kind::kManufacturerData)) co_return nullptr;
  auto peripheral = co_await adapter.peripheral(kCounterId);
  co_return peripheral ? *peripheral : nullptr;
}

// The same, connected and with its services discovered; null when any step failed.
awaitable<std::shared_ptr<Peripheral>> discovered_counter(Rig& rig, Adapter& adapter,
                                                          std::unique_ptr<ScanSession>& session) {
  // The link is up when this returns, so tests about an unconnected peripheral disconnect first.
  auto peripheral = co_await seen_counter(rig, adapter, session);
  if (!peripheral) co_return nullptr;
  auto connected = co_await peripheral->connect();
  if (!connected) co_return nullptr;
  auto discovered = co_await peripheral->discover_services();
  if (!discovered) co_return nullptr;
  co_return peripheral;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Asks for nothing over the air: it searches what the peripheral object already knows. That lets
// tests check that characteristics survive a disconnect. The service has to match too, not just
// the characteristic's UUID.
std::optional<Characteristic> find_char(const Peripheral& p, const Uuid& uuid) {
  for (const auto& c : p.characteristics())
    if (c.uuid == uuid && c.service == kService) return c;
  return std::nullopt;
}

TEST_P(CentralConformance, ListsAndDescribesAdapters) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto description = co_await adapter->description();
    CO_ASSERT(description.has_value());
    // The wording is left to the backend; it just may not be empty.
    EXPECT_FALSE(description->empty());
  });
}

TEST_P(CentralConformance, ScanReportsDiscoveryThenManufacturerDataInOrder) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    auto session = co_await open_session(*adapter);
    CO_ASSERT(session);
    // Two entries with the counter's in second place: a backend that keeps only one, or changes
    // their order, fails the comparison below.
    const std::vector<ManufacturerEntry> entries = {{0x004C, {0x02, 0x15}}, counter_entry()};
    h.rig().advertise(kCounterId, entries);

    std::vector<Kind> kinds;
    std::optional<CentralEvent> data;
    // Collects the counter's event kinds up to its first manufacturer data. The kind is stored
    // before `data` is set, so `kinds` is not empty when the loop ends and front() is valid.
    while (!data) {
      auto next = co_await events->next_for(kPatience);
      CO_ASSERT(next.status == NextStatus::kItem);
      if (next.item->peripheral != kCounterId) continue;
      kinds.push_back(next.item->kind);
      if (next.item->kind == Kind::kManufacturerData) data = next.item;
    }
    EXPECT_EQ(kinds.front(), Kind::kDiscovered);
    EXPECT_EQ(data->manufacturer_data, entries);

    // A peripheral already seen is not discovered again.
    h.rig().advertise(kCounterId, {counter_entry()});
    for (;;) {
      auto next = co_await events->next_for(kPatience);
      CO_ASSERT(next.status == NextStatus::kItem);
      // Checked for every event up to the second advertisement's data, whichever peripheral it
      // names.
      EXPECT_NE(next.item->kind, Kind::kDiscovered);
      if (next.item->kind == Kind::kManufacturerData) break;
    }

    auto listed = co_await adapter->peripherals();
    CO_ASSERT(listed.has_value());
    bool found = false;
    // Compares the text form, which pins down how an id is written: upper-case digits with colons.
    for (const auto& p : *listed) found = found || p->id().text() == "C4:7F:0E:11:22:01";
    EXPECT_TRUE(found);
    auto peripheral = co_await adapter->peripheral(kCounterId);
    CO_ASSERT(peripheral.has_value());
    auto properties = co_await (*peripheral)->properties();
    CO_ASSERT(properties.has_value());
    EXPECT_EQ(properties->local_name, std::optional<std::string>("PelmoraCounter-2201"));
    EXPECT_EQ(properties->rssi, std::optional<std::int16_t>(-58));
    EXPECT_TRUE(co_await session->stop());
  });
}

TEST_P(CentralConformance, EveryOpenEventStreamGetsEveryEvent) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto a = co_await adapter->events();
    auto b = co_await adapter->events();
    // Both streams must be open before the advertisement.
    CO_ASSERT(a && b);
    auto session = co_await open_session(*adapter);
    CO_ASSERT(session);
    h.rig().advertise(kCounterId, {counter_entry()});
    EXPECT_TRUE(co_await event_of(*a, Kind::kManufacturerData));
    // By now `a` has been read to this event while `b` was left alone, so this passes only if each
    // stream holds its own copy of the event.
    EXPECT_TRUE(co_await event_of(*b, Kind::kManufacturerData));
  });
}

TEST_P(CentralConformance, BoundedAndCancelledWaitsLoseNoEvent) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    auto session = co_await open_session(*adapter);
    CO_ASSERT(session);

    // Nothing has been advertised, so the wait has to run out. The status must be kTimedOut and
    // not kEnded, as the stream is still open.
    auto quiet = co_await events->next_for(30ms);
    EXPECT_EQ(quiet.status, NextStatus::kTimedOut);
    // A plain next() raced against a deadline is cancelled, and the stream stays usable.
    auto cancelled = co_await with_deadline(events->next(), 30ms);
    EXPECT_FALSE(cancelled.has_value());

    // Advertised after both waits were given up: the event has to reach the next reader and not
    // one of the abandoned waits.
    h.rig().advertise(kCounterId, {counter_entry()});
    EXPECT_TRUE(co_await event_of(*events, Kind::kManufacturerData));
  });
}

// Two users scan at once (the scan and the adapter probe): ending one session leaves the other's
// discovery running; the adapter stops discovering with the last one, also when that one is only
// let go of.
TEST_P(CentralConformance, ScanSessionsDoNotDisturbEachOther) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    auto scan = co_await open_session(*adapter);
    // A separate handle from the central, so the open sessions have to be counted across handles
    // and not within one.
    auto second_handle = co_await first_adapter(*h.central());
    CO_ASSERT(scan && second_handle);
    auto probe = co_await open_session(*second_handle);
    CO_ASSERT(probe);
    EXPECT_TRUE(co_await probe->stop());
    EXPECT_TRUE(co_await probe->stop()) << "closing a closed session does nothing";
    EXPECT_TRUE(h.rig().discovering());
    h.rig().advertise(kCounterId, {counter_entry()});
    EXPECT_TRUE(co_await event_of(*events, Kind::kManufacturerData)) << "the scan still hears the counter";

    EXPECT_TRUE(co_await scan->stop());
    // Polled, since the platform may need a moment to report that discovery has ended.
    EXPECT_TRUE(co_await discovering_becomes(h.rig(), false));

    auto dropped = co_await open_session(*adapter);
    CO_ASSERT(dropped);
    // Waiting for discovery to start first gives the last check its meaning; without it, "not
    // discovering" could hold simply because the scan had not begun.
    EXPECT_TRUE(co_await discovering_becomes(h.rig(), true));
    // A destructor cannot be awaited, so the end of discovery is seen only by polling the rig.
    dropped.reset();
    EXPECT_TRUE(co_await discovering_becomes(h.rig(), false));
  });
}

TEST_P(CentralConformance, AnOpenSessionResumesDiscoveryAfterAPowerCycle) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    auto scan = co_await open_session(*adapter);
    CO_ASSERT(scan);
    h.rig().set_power(AdapterPower::kPoweredOff);
    // Awaiting the state update before going on makes sure the adapter has noticed the change when
    // resume() is tried.
    auto off = co_await event_of(*events, Kind::kStateUpdate);
    CO_ASSERT(off && off->power == AdapterPower::kPoweredOff);
    EXPECT_TRUE(co_await discovering_becomes(h.rig(), false)) << "the platform ends discovery";
    EXPECT_FALSE(co_await scan->resume()) << "a powered-off adapter cannot discover";
    h.rig().set_power(AdapterPower::kPoweredOn);
    auto on = co_await event_of(*events, Kind::kStateUpdate);
    CO_ASSERT(on && on->power == AdapterPower::kPoweredOn);
    // Sampled once, right after the power-on update; the session's owner has to call resume() to
    // scan again.
    EXPECT_FALSE(h.rig().discovering()) << "nor starts it again by itself";

    EXPECT_TRUE(co_await scan->resume());
    EXPECT_TRUE(co_await discovering_becomes(h.rig(), true));
    EXPECT_TRUE(co_await scan->resume()) << "resuming a running discovery is no error";
    h.rig().advertise(kCounterId, {counter_entry()});
    EXPECT_TRUE(co_await event_of(*events, Kind::kManufacturerData));

    EXPECT_TRUE(co_await scan->stop());
    EXPECT_TRUE(co_await discovering_becomes(h.rig(), false));
    // Success without effect: the check below makes sure that a late resume() does not restart
    // discovery after stop().
    EXPECT_TRUE(co_await scan->resume()) << "a closed session does nothing";
    EXPECT_FALSE(h.rig().discovering());
  });
}

// Reads adapter changes until `wanted` arrives.
awaitable<bool> change_of(AdapterChangeStream& changes, AdapterChange wanted) {
  // Other changes are skipped and lost, and the patience starts anew with each one read.
  for (;;) {
    auto next = co_await changes.next_for(kPatience);
    if (next.status != NextStatus::kItem) co_return false;
    if (*next.item == wanted) co_return true;
  }
}

// The adapter goes: its events end, the change is reported, the central lists it no more and its
// handle fails.
TEST_P(CentralConformance, EventStreamEndsWhenTheAdapterGoesAway) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    // Subscribed before the adapter is removed, so the change cannot be missed.
    auto changes = h.central()->adapter_changes();
    h.rig().remove_adapter();
    for (;;) {
      auto next = co_await events->next_for(kPatience);
      if (next.status == NextStatus::kItem) continue;  // a last state update may come first
      // A stream that merely falls silent would time out and fail here; it has to say that it
      // ended.
      EXPECT_EQ(next.status, NextStatus::kEnded);
      break;
    }
    EXPECT_TRUE(co_await change_of(changes, AdapterChange::kAdapterRemoved));
    auto listed = co_await h.central()->adapters();
    // Having no adapter is a valid, empty answer and not an error. The empty list also requires
    // that the rig offers just one adapter.
    CO_ASSERT(listed.has_value());
    EXPECT_TRUE(listed->empty());
    // The test still holds the old handle: its calls have to answer errors, not stale values.
    EXPECT_FALSE(co_await adapter->power());
    EXPECT_FALSE(co_await adapter->events());
  });
}

TEST_P(CentralConformance, ReportsPowerStateUpdates) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    auto before = co_await adapter->power();
    EXPECT_EQ(before, AdapterPower::kPoweredOn);
    auto changes = h.central()->adapter_changes();
    h.rig().set_power(AdapterPower::kPoweredOff);
    auto update = co_await event_of(*events, Kind::kStateUpdate);
    CO_ASSERT(update);
    EXPECT_EQ(update->power, AdapterPower::kPoweredOff);
    EXPECT_EQ(power_text(update->power), "PoweredOff");
    EXPECT_TRUE(co_await change_of(changes, AdapterChange::kPowerChanged));
    // Asked again after the event, so that the queried state and the reported one have to agree.
    auto after = co_await adapter->power();
    EXPECT_EQ(after, AdapterPower::kPoweredOff);
  });
}

TEST_P(CentralConformance, UnknownPeripheralIsAnError) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    // The rig is never given this address, so a lookup must not invent a peripheral for it.
    auto missing = co_await adapter->peripheral(*PeripheralId::parse("00:11:22:33:44:55"));
    CO_ASSERT(!missing.has_value());
    EXPECT_FALSE(missing.error().text.empty());
  });
}

TEST_P(CentralConformance, ConnectsDiscoversWritesAndReceivesNotifications) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    std::unique_ptr<ScanSession> session;
    auto peripheral = co_await seen_counter(h.rig(), *adapter, session);
    CO_ASSERT(peripheral);
    // Opened before connect(), because the stream inside seen_counter() is gone and kConnected
    // would be missed.
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());

    EXPECT_EQ(co_await peripheral->is_connected(), Result<bool>(false));
    CO_ASSERT(co_await peripheral->connect());
    EXPECT_EQ(co_await peripheral->is_connected(), Result<bool>(true));
    EXPECT_TRUE(co_await event_of(*events, Kind::kConnected));
    EXPECT_TRUE(co_await peripheral->connect());  // already connected: nothing to do

    CO_ASSERT(co_await peripheral->discover_services());
    auto write = find_char(*peripheral, kWriteUuid);
    auto notify = find_char(*peripheral, kNotifyUuid);
    CO_ASSERT(write && notify);
    EXPECT_TRUE(write->flags & kCharWrite);
    EXPECT_TRUE(write->flags & kCharWriteWithoutResponse);
    EXPECT_TRUE(notify->flags & kCharNotify);

    CO_ASSERT(co_await peripheral->subscribe(*notify));
    // Subscription and stream both come before the first write, since the answer may arrive as
    // soon as the request is sent.
    auto stream = co_await peripheral->notifications();
    CO_ASSERT(stream.has_value());
    const std::string request = "@flashled/";
    const std::vector<std::uint8_t> bytes(request.begin(), request.end());
    CO_ASSERT(co_await peripheral->write(*write, bytes, WriteType::kWithResponse));
    EXPECT_TRUE(co_await notified(*stream, "flashledOK"));
    CO_ASSERT(co_await peripheral->write(*write, bytes, WriteType::kWithoutResponse));
    // The first answer was consumed above, so this needs a further notification, caused by the
    // write without response.
    EXPECT_TRUE(co_await notified(*stream, "flashledOK"));
    // Longer than one radio packet: a rename to twelve CJK characters is 45 bytes.
    const auto rename = bytes_of("@setname轮子一号轮子二号轮子三号/");
    // 8 bytes for "@setname", 12 characters of 3 UTF-8 bytes each, and 1 for "/": 8 + 36 + 1 = 45.
    // With the default ATT MTU of 23 a single write carries 20 bytes. The check also fails if the
    // source is compiled in another encoding.
    EXPECT_EQ(rename.size(), 45u);
    CO_ASSERT(co_await peripheral->write(*write, rename, WriteType::kWithResponse));
    EXPECT_TRUE(co_await notified(*stream, "SetNameOK"));
    EXPECT_TRUE(co_await peripheral->unsubscribe(*notify));
  });
}

// The link ends either way (the central disconnects, the peripheral drops it): the notification
// stream ends, the adapter reports the disconnection, and the peripheral can be connected again.
TEST_P(CentralConformance, LosingTheLinkEndsNotifications) {
  for (const bool central_side : {true, false}) {
    SCOPED_TRACE(central_side ? "the central disconnects" : "the peripheral drops the link");
    // A fresh harness for each pass, so the second starts with a counter that has neither been
    // seen nor connected.
    Harness h(GetParam());
    h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
      std::unique_ptr<ScanSession> session;
      auto peripheral = co_await seen_counter(h.rig(), *adapter, session);
      CO_ASSERT(peripheral);
      auto events = co_await adapter->events();
      CO_ASSERT(events.has_value());
      CO_ASSERT(co_await peripheral->connect());
      CO_ASSERT(co_await peripheral->discover_services());
      auto notify = find_char(*peripheral, kNotifyUuid);
      CO_ASSERT(notify);
      CO_ASSERT(co_await peripheral->subscribe(*notify));
      auto stream = co_await peripheral->notifications();
      CO_ASSERT(stream.has_value());

      if (central_side) {
        CO_ASSERT(co_await peripheral->disconnect());
      } else {
        h.rig().drop_connection(kCounterId);
      }
      // No request was written, so no notification is due and the first read has to report the
      // end.
      EXPECT_EQ((co_await stream->next_for(kPatience)).status, NextStatus::kEnded);
      EXPECT_EQ(co_await peripheral->is_connected(), Result<bool>(false));
      // The stream still holds the earlier kConnected; event_of() skips it.
      EXPECT_TRUE(co_await event_of(*events, Kind::kDisconnected));
      EXPECT_TRUE(co_await peripheral->disconnect());  // not connected: nothing to do
      EXPECT_TRUE(co_await peripheral->connect());
      EXPECT_EQ(co_await peripheral->is_connected(), Result<bool>(true));

      // The characteristics are still known after the reconnect and work without a new discovery.
      auto write = find_char(*peripheral, kWriteUuid);
      auto again = find_char(*peripheral, kNotifyUuid);
      CO_ASSERT(write && again);
      // The old stream has ended, so the test subscribes again and opens a new one; only the
      // service discovery is not repeated.
      CO_ASSERT(co_await peripheral->subscribe(*again));
      auto restream = co_await peripheral->notifications();
      CO_ASSERT(restream.has_value());
      const auto flash = bytes_of("@flashled/");
      CO_ASSERT(co_await peripheral->write(*write, flash, WriteType::kWithResponse));
      EXPECT_TRUE(co_await notified(*restream, "flashledOK"));
    });
  }
}

TEST_P(CentralConformance, EveryLookupSharesWhatDiscoveryFound) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    std::unique_ptr<ScanSession> session;
    auto peripheral = co_await discovered_counter(h.rig(), *adapter, session);
    CO_ASSERT(peripheral);
    CO_ASSERT(co_await peripheral->disconnect());
    // Lets go of the test's own handle, so that what discovery found has to be kept somewhere
    // other than in this object.
    peripheral.reset();

    // A later lookup, through another adapter handle too, knows the characteristics at once.
    auto again = co_await adapter->peripheral(kCounterId);
    CO_ASSERT(again.has_value());
    // Nothing has connected or discovered since the disconnect; the characteristics can only come
    // from the earlier discovery.
    EXPECT_TRUE(find_char(**again, kWriteUuid) && find_char(**again, kNotifyUuid));
    auto other_handle = co_await first_adapter(*h.central());
    CO_ASSERT(other_handle);
    auto listed = co_await other_handle->peripherals();
    CO_ASSERT(listed.has_value());
    bool found = false;
    for (const auto& p : *listed) {
      if (p->id() != kCounterId) continue;
      found = true;
      EXPECT_TRUE(find_char(*p, kWriteUuid) && find_char(*p, kNotifyUuid));
    }
    // Without this the loop would pass when the list does not contain the counter at all.
    EXPECT_TRUE(found);
  });
}

// A connect that the peripheral never answers ends, when its caller gives up, with an error text:
// it neither throws nor keeps the caller waiting.
TEST_P(CentralConformance, CancelledConnectAnswersAnError) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    std::unique_ptr<ScanSession> session;
    auto peripheral = co_await seen_counter(h.rig(), *adapter, session);
    CO_ASSERT(peripheral);
    // Placed after the counter has been seen and before connect(): the attempt then stays pending
    // until it is cancelled.
    h.rig().stall_connects(kCounterId);

    // The completion is turned into a stream item, so the test can wait for it with a limit and
    // see whether connect() threw or returned.
    struct Outcome {
      bool threw = false;
      Status status;
    };
    StreamSource<Outcome> done;
    auto outcome = done.reader();
    asio::cancellation_signal cancel;
    // Emitting a cancellation signal must not run concurrently with the operation that uses its
    // slot. The strand keeps the two apart and also fixes their order.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand, peripheral->connect(),
                   asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr error, Status status) {
                     // A non-null exception pointer means connect() let the cancellation escape as
                     // an exception instead of turning it into an error status.
                     done.push(Outcome{error != nullptr, std::move(status)});
                   }));
    // Posted behind the connect's start on the same strand: the connect is waiting by then.
    asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    auto next = co_await outcome.next_for(kPatience);
    CO_ASSERT(next.status == NextStatus::kItem);
    EXPECT_FALSE(next.item->threw);
    CO_ASSERT(!next.item->status.has_value());
    EXPECT_FALSE(next.item->status.error().text.empty());
  });
}

TEST_P(CentralConformance, GattOperationsWithoutConnectionFailWithText) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    std::unique_ptr<ScanSession> session;
    // Connected and discovered first, so the characteristics are real and the failures below come
    // from the missing link, not from an unknown characteristic.
    auto peripheral = co_await discovered_counter(h.rig(), *adapter, session);
    CO_ASSERT(peripheral);
    auto write = find_char(*peripheral, kWriteUuid);
    auto notify = find_char(*peripheral, kNotifyUuid);
    CO_ASSERT(write && notify);
    CO_ASSERT(co_await peripheral->disconnect());

    const std::vector<std::uint8_t> bytes = {'@', 'x', '/'};
    auto written = co_await peripheral->write(*write, bytes, WriteType::kWithResponse);
    CO_ASSERT(!written.has_value());
    EXPECT_FALSE(written.error().text.empty());
    // Callers act on the kind and show the text, so both are checked, here for the write and below
    // for the subscription.
    EXPECT_EQ(written.error().kind, ErrorKind::kNotConnected) << "the link rebuilds on this kind";
    auto subscribed = co_await peripheral->subscribe(*notify);
    CO_ASSERT(!subscribed.has_value());
    EXPECT_FALSE(subscribed.error().text.empty());
    EXPECT_EQ(subscribed.error().kind, ErrorKind::kNotConnected);
  });
}

}  // namespace
}  // namespace collector::ble::central::conformance
