// The BlueZ backend's own behaviour beyond the shared suite: the machine without BlueZ, the
// adapter that is off, the daemon's error texts passed on unchanged, and discovery asked for once
// with the filter that reports every advertisement.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ble/central/bluez/bluez_central.h"
#include "fake_bluez/fake_bluez.h"

namespace collector::ble::central::bluez {
namespace {

using namespace std::chrono_literals;

const std::string kCounter = "C4:7F:0E:11:22:01";

template <class F>
auto run(AsyncRuntime& runtime, F body) {
  auto done = asio::co_spawn(runtime.executor(), body(), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) std::abort();
  return done.get();
}

TEST(BluezBackend, NoDaemonOnTheBusListsNoAdapterAndSaysWhy) {
  auto fake = testing::FakeBluez::start({.with_daemon = false});
  fake->point_system_bus_here();
  AsyncRuntime runtime(2);
  auto central = open_bluez_central();
  auto adapters = run(runtime, [&] { return central->adapters(); });
  ASSERT_TRUE(adapters) << adapters.error().text;
  EXPECT_TRUE(adapters->empty());
  EXPECT_TRUE(central->empty_list_reason().starts_with("the Bluetooth service (org.bluez) is not running: "
                                                       "org.freedesktop.DBus.Error.ServiceUnknown"))
      << central->empty_list_reason();
}

class BluezBackendOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = testing::FakeBluez::start();
    fake_->point_system_bus_here();
    fake_->add_counter(kCounter, "PelmoraCounter-2201", -58);
    central_ = open_bluez_central();
    adapter_ = run(runtime_, [&] { return central_->adapters(); })->front();
  }

  // Scans until the counter is known and connects to it.
  std::shared_ptr<Peripheral> connected_counter() {
    auto peripheral = seen_counter();
    if (!peripheral) return nullptr;
    run(runtime_, [&]() -> awaitable<void> {
      EXPECT_TRUE(co_await peripheral->connect());
      EXPECT_TRUE(co_await peripheral->discover_services());
    });
    return peripheral;
  }

  // Scans until the counter is known; the scan stays open in `session_`.
  std::shared_ptr<Peripheral> seen_counter() {
    return run(runtime_, [&]() -> awaitable<std::shared_ptr<Peripheral>> {
      auto events = std::move(*co_await adapter_->events());
      const ScanFilter any;
      session_ = std::move(*co_await adapter_->start_scan(any));
      const std::vector<ManufacturerEntry> entries = {{0x07D7, Bytes(16, 1)}};
      fake_->set_advertisement(kCounter, entries);
      for (;;) {
        auto next = co_await events.next_for(10s);
        if (next.status != NextStatus::kItem) co_return nullptr;
        if (next.item->kind == CentralEvent::Kind::kManufacturerData) break;
      }
      co_return std::move(*co_await adapter_->peripheral(*PeripheralId::parse(kCounter)));
    });
  }

  AsyncRuntime runtime_{2};
  std::unique_ptr<testing::FakeBluez> fake_;
  std::shared_ptr<Central> central_;
  std::shared_ptr<Adapter> adapter_;
  std::unique_ptr<ScanSession> session_;
};

TEST_F(BluezBackendOnFake, PoweredOffAdapterRefusesToScanWithTheDaemonsText) {
  fake_->set_powered(false);
  auto session = run(runtime_, [&]() -> awaitable<Result<std::unique_ptr<ScanSession>>> {
    const ScanFilter any;
    co_return co_await adapter_->start_scan(any);
  });
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text, "org.bluez.Error.NotReady: Resource Not Ready");
}

TEST_F(BluezBackendOnFake, DiscoveryIsAskedOnceWithTheFilterForEveryAdvertisement) {
  run(runtime_, [&]() -> awaitable<void> {
    const ScanFilter any;
    auto first = co_await adapter_->start_scan(any);
    auto second = co_await adapter_->start_scan(any);
    EXPECT_TRUE(first && second);
    EXPECT_TRUE(co_await (*first)->stop());
    EXPECT_TRUE(co_await (*second)->stop());
  });
  std::vector<std::string> adapter_calls;
  for (const auto& [target, method] : fake_->call_log())
    if (target == "hci0") adapter_calls.push_back(method);
  const std::vector<std::string> expected = {"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"};
  EXPECT_EQ(adapter_calls, expected);
}

// The daemon's error name and message reach the link unchanged, so its lost-connection test and
// fixed prefixes work on them.
TEST_F(BluezBackendOnFake, DaemonErrorsArePassedOnAsNameAndMessage) {
  auto peripheral = connected_counter();
  ASSERT_TRUE(peripheral);
  Characteristic write;
  for (const auto& c : peripheral->characteristics())
    if (c.uuid == Uuid::from_short(0xFFE1)) write = c;
  ASSERT_FALSE(write.handle.empty());

  struct Case {
    std::string method, error, message, expected;
  };
  const std::vector<Case> cases = {
      {"WriteValue", "org.bluez.Error.Failed", "Not connected", "org.bluez.Error.Failed: Not connected"},
      {"WriteValue", "org.bluez.Error.InvalidValueLength", "Invalid Length",
       "org.bluez.Error.InvalidValueLength: Invalid Length"},
  };
  for (const auto& c : cases) {
    fake_->fail_next(kCounter, c.method, c.error, c.message);
    auto written = run(runtime_, [&]() -> awaitable<Status> {
      const std::vector<std::uint8_t> bytes = {'@', 'x', '/'};
      co_return co_await peripheral->write(write, bytes, WriteType::kWithResponse);
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, c.expected);
  }

  // A connect the daemon refuses (the radio gave up) fails with its words too.
  run(runtime_, [&]() -> awaitable<void> { EXPECT_TRUE(co_await peripheral->disconnect()); });
  fake_->fail_next(kCounter, "Connect", "org.bluez.Error.Failed", "le-connection-abort-by-local");
  auto connected = run(runtime_, [&] { return peripheral->connect(); });
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text, "org.bluez.Error.Failed: le-connection-abort-by-local");
}

// A discovery on a link that drops before the daemon has resolved the services ends with a text
// the link reads as a lost connection instead of waiting on.
TEST_F(BluezBackendOnFake, DiscoveryEndsWhenTheLinkDropsBeforeServicesResolve) {
  auto peripheral = connected_counter();
  ASSERT_TRUE(peripheral);
  run(runtime_, [&]() -> awaitable<void> { EXPECT_TRUE(co_await peripheral->disconnect()); });
  auto discovered = run(runtime_, [&] { return peripheral->discover_services(); });
  ASSERT_FALSE(discovered);
  EXPECT_NE(discovered.error().text.find("Not Connected"), std::string::npos) << discovered.error().text;
}

// Dropping the central answers what still waits on the daemon while the caller's executor exists:
// a call the daemon never answers would otherwise keep the bus (and its thread) alive past the
// executor, and complete into it once the daemon went away.
TEST_F(BluezBackendOnFake, DroppingTheCentralAnswersCallsTheDaemonNeverAnswers) {
  auto peripheral = seen_counter();
  ASSERT_TRUE(peripheral && session_);
  fake_->set_delay("hci0", "StopDiscovery", -1);
  fake_->set_delay(kCounter, "Connect", -1);
  auto connect = asio::co_spawn(runtime_.executor(), peripheral->connect(), asio::use_future);
  auto stop = asio::co_spawn(runtime_.executor(), session_->stop(), asio::use_future);
  std::this_thread::sleep_for(200ms);  // both calls reach the daemon, which keeps them
  ASSERT_EQ(connect.wait_for(0s), std::future_status::timeout);

  peripheral.reset();
  adapter_.reset();
  central_.reset();
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
  const auto connected = connect.get();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text, "the connection to the system bus is closed");
  const auto stopped = stop.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "the connection to the system bus is closed");
}

}  // namespace
}  // namespace collector::ble::central::bluez
