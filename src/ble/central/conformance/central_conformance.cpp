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

#define CO_ASSERT(cond)                           \
  if (!(cond)) {                                  \
    ADD_FAILURE() << "assertion failed: " #cond;  \
    co_return;                                    \
  }

const PeripheralId kCounterId = *PeripheralId::parse("C4:7F:0E:11:22:01");
const Uuid kService = *Uuid::parse("0000ffe0-0000-1000-8000-00805f9b34fb");
const Uuid kWriteUuid = *Uuid::parse("0000ffe1-0000-1000-8000-00805f9b34fb");
const Uuid kNotifyUuid = *Uuid::parse("0000ffe4-0000-1000-8000-00805f9b34fb");

ManufacturerEntry counter_entry() { return {0x07D7, Bytes(16, 0x5A)}; }

awaitable<std::shared_ptr<Adapter>> first_adapter(Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters || adapters->empty()) co_return nullptr;
  co_return adapters->front();
}

class Harness {
 public:
  explicit Harness(const RigFactory& factory) : runtime_(2), rig_(factory.make(runtime_.executor())) {
    rig_->add_counter(RigCounter{kCounterId, "PelmoraCounter-2201", -58});
  }

  Rig& rig() { return *rig_; }
  std::shared_ptr<Central> central() { return rig_->central(); }

  void run(std::function<awaitable<void>()> body) {
    auto done = asio::co_spawn(runtime_.executor(), body(), asio::use_future);
    if (done.wait_for(30s) != std::future_status::ready) {
      std::fputs("conformance: the backend did not answer within 30 s\n", stderr);
      std::abort();
    }
    done.get();
  }

  // Runs `body` with the backend's first adapter.
  void run_on_adapter(std::function<awaitable<void>(std::shared_ptr<Adapter>)> body) {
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
  AsyncRuntime runtime_;
  std::unique_ptr<Rig> rig_;
};

// Reads events until one of `kind` about `id` (any peripheral for state updates) arrives.
awaitable<std::optional<CentralEvent>> event_of(EventStream& events, Kind kind, const PeripheralId& id = kCounterId) {
  for (;;) {
    auto next = co_await events.next_for(kPatience);
    if (next.status != NextStatus::kItem) co_return std::nullopt;
    if (next.item->kind == kind && (kind == Kind::kStateUpdate || next.item->peripheral == id)) co_return next.item;
  }
}

// Waits for a notification whose text contains `word`.
awaitable<bool> notified(NotificationStream& stream, std::string_view word) {
  for (;;) {
    auto next = co_await stream.next_for(kPatience);
    if (next.status != NextStatus::kItem) co_return false;
    std::string text(next.item->value.begin(), next.item->value.end());
    if (text.find(word) != std::string::npos) co_return true;
  }
}

// Scans until the counter is known to the adapter and hands back its peripheral.
awaitable<std::shared_ptr<Peripheral>> seen_counter(Rig& rig, Adapter& adapter) {
  auto events = co_await adapter.events();
  if (!events || !co_await adapter.start_scan(kAnyDevice)) co_return nullptr;
  rig.advertise(kCounterId, {counter_entry()});
  if (!co_await event_of(*events, Kind::kManufacturerData)) co_return nullptr;
  auto peripheral = co_await adapter.peripheral(kCounterId);
  co_return peripheral ? *peripheral : nullptr;
}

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
    EXPECT_FALSE(description->empty());
  });
}

TEST_P(CentralConformance, ScanReportsDiscoveryThenManufacturerDataInOrder) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    CO_ASSERT(co_await adapter->start_scan(kAnyDevice));
    const std::vector<ManufacturerEntry> entries = {{0x004C, {0x02, 0x15}}, counter_entry()};
    h.rig().advertise(kCounterId, entries);

    std::vector<Kind> kinds;
    std::optional<CentralEvent> data;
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
      EXPECT_NE(next.item->kind, Kind::kDiscovered);
      if (next.item->kind == Kind::kManufacturerData) break;
    }

    auto listed = co_await adapter->peripherals();
    CO_ASSERT(listed.has_value());
    bool found = false;
    for (const auto& p : *listed) found = found || p->id().text() == "C4:7F:0E:11:22:01";
    EXPECT_TRUE(found);
    auto peripheral = co_await adapter->peripheral(kCounterId);
    CO_ASSERT(peripheral.has_value());
    auto properties = co_await (*peripheral)->properties();
    CO_ASSERT(properties.has_value());
    EXPECT_EQ(properties->local_name, std::optional<std::string>("PelmoraCounter-2201"));
    EXPECT_EQ(properties->rssi, std::optional<std::int16_t>(-58));
    EXPECT_TRUE(co_await adapter->stop_scan());
  });
}

TEST_P(CentralConformance, EveryOpenEventStreamGetsEveryEvent) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto a = co_await adapter->events();
    auto b = co_await adapter->events();
    CO_ASSERT(a && b);
    CO_ASSERT(co_await adapter->start_scan(kAnyDevice));
    h.rig().advertise(kCounterId, {counter_entry()});
    EXPECT_TRUE(co_await event_of(*a, Kind::kManufacturerData));
    EXPECT_TRUE(co_await event_of(*b, Kind::kManufacturerData));
  });
}

TEST_P(CentralConformance, BoundedAndCancelledWaitsLoseNoEvent) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    CO_ASSERT(co_await adapter->start_scan(kAnyDevice));

    auto quiet = co_await events->next_for(30ms);
    EXPECT_EQ(quiet.status, NextStatus::kTimedOut);
    // A plain next() raced against a deadline is cancelled, and the stream stays usable.
    auto cancelled = co_await with_deadline(events->next(), 30ms);
    EXPECT_FALSE(cancelled.has_value());

    h.rig().advertise(kCounterId, {counter_entry()});
    EXPECT_TRUE(co_await event_of(*events, Kind::kManufacturerData));
  });
}

TEST_P(CentralConformance, StartAndStopScanAreIdempotent) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    EXPECT_TRUE(co_await adapter->stop_scan());
    EXPECT_TRUE(co_await adapter->start_scan(kAnyDevice));
    EXPECT_TRUE(co_await adapter->start_scan(kAnyDevice));
    EXPECT_TRUE(co_await adapter->stop_scan());
    EXPECT_TRUE(co_await adapter->stop_scan());
  });
}

TEST_P(CentralConformance, ReportsPowerStateUpdates) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto events = co_await adapter->events();
    CO_ASSERT(events.has_value());
    h.rig().set_power(AdapterPower::kPoweredOff);
    auto update = co_await event_of(*events, Kind::kStateUpdate);
    CO_ASSERT(update);
    EXPECT_EQ(update->power, AdapterPower::kPoweredOff);
    EXPECT_EQ(power_text(update->power), "PoweredOff");
  });
}

TEST_P(CentralConformance, UnknownPeripheralIsAnError) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto missing = co_await adapter->peripheral(*PeripheralId::parse("00:11:22:33:44:55"));
    CO_ASSERT(!missing.has_value());
    EXPECT_FALSE(missing.error().empty());
  });
}

TEST_P(CentralConformance, ConnectsDiscoversWritesAndReceivesNotifications) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto peripheral = co_await seen_counter(h.rig(), *adapter);
    CO_ASSERT(peripheral);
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
    auto stream = co_await peripheral->notifications();
    CO_ASSERT(stream.has_value());
    const std::string request = "@flashled/";
    const std::vector<std::uint8_t> bytes(request.begin(), request.end());
    CO_ASSERT(co_await peripheral->write(*write, bytes, WriteType::kWithResponse));
    EXPECT_TRUE(co_await notified(*stream, "flashledOK"));
    CO_ASSERT(co_await peripheral->write(*write, bytes, WriteType::kWithoutResponse));
    EXPECT_TRUE(co_await notified(*stream, "flashledOK"));
    EXPECT_TRUE(co_await peripheral->unsubscribe(*notify));
  });
}

// The link ends either way (the central disconnects, the peripheral drops it): the notification
// stream ends, the adapter reports the disconnection, and the peripheral can be connected again.
TEST_P(CentralConformance, LosingTheLinkEndsNotifications) {
  for (const bool central_side : {true, false}) {
    SCOPED_TRACE(central_side ? "the central disconnects" : "the peripheral drops the link");
    Harness h(GetParam());
    h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
      auto peripheral = co_await seen_counter(h.rig(), *adapter);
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
      EXPECT_EQ((co_await stream->next_for(kPatience)).status, NextStatus::kEnded);
      EXPECT_EQ(co_await peripheral->is_connected(), Result<bool>(false));
      EXPECT_TRUE(co_await event_of(*events, Kind::kDisconnected));
      EXPECT_TRUE(co_await peripheral->disconnect());  // not connected: nothing to do
      EXPECT_TRUE(co_await peripheral->connect());
      EXPECT_EQ(co_await peripheral->is_connected(), Result<bool>(true));
    });
  }
}

TEST_P(CentralConformance, GattOperationsWithoutConnectionFailWithText) {
  Harness h(GetParam());
  h.run_on_adapter([&](std::shared_ptr<Adapter> adapter) -> awaitable<void> {
    auto peripheral = co_await seen_counter(h.rig(), *adapter);
    CO_ASSERT(peripheral);
    CO_ASSERT(co_await peripheral->connect());
    CO_ASSERT(co_await peripheral->discover_services());
    auto write = find_char(*peripheral, kWriteUuid);
    auto notify = find_char(*peripheral, kNotifyUuid);
    CO_ASSERT(write && notify);
    CO_ASSERT(co_await peripheral->disconnect());

    const std::vector<std::uint8_t> bytes = {'@', 'x', '/'};
    auto written = co_await peripheral->write(*write, bytes, WriteType::kWithResponse);
    CO_ASSERT(!written.has_value());
    EXPECT_FALSE(written.error().empty());
    auto subscribed = co_await peripheral->subscribe(*notify);
    CO_ASSERT(!subscribed.has_value());
    EXPECT_FALSE(subscribed.error().empty());
  });
}

}  // namespace
}  // namespace collector::ble::central::conformance
