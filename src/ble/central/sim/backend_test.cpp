/*
 * Checks how the backend is chosen, what opening one yields, and that texts from a simulated
 * session do not show the advertisement key. The tests drive coroutines from the test thread
 * through one blocking helper. The first world runs on the system clock and ticks by itself, while
 * the secrecy test moves a manual clock and ticks by hand.
 */
#include "ble/central/backend.h"

#include <gtest/gtest.h>

#include <future>

#include "ble/adv_record.h"
#include "ble/central/sim/world_json.h"
#include "ble/central/key_leak_check.h"

namespace collector::ble::central {
namespace {

using namespace std::chrono_literals;

// g++ 12 can destroy a temporary of a co_await full-expression twice: arguments and expected values
// that own memory are kept in locals.
const ScanFilter kAnyDevice{};

// The coroutine of a lambda reads its captures through the closure object, so `body` has to
// outlive it. It does: it is a parameter of this function, which waits for the result before it
// returns.
template <class F>
auto run(AsyncRuntime& runtime, F body) {
  auto done = asio::co_spawn(runtime.executor(), body(), asio::use_future);
  // A timeout aborts the process instead of returning, because returning would destroy `body` and
  // the test's locals while the coroutine may still use them.
  if (done.wait_for(20s) != std::future_status::ready) std::abort();
  return done.get();
}

const std::filesystem::path kExampleWorld = std::filesystem::path(COLLECTOR_SOURCE_DIR) / "tests/sim/two-counters-world.json";

// The last flag wins over earlier ones and over the environment. An empty environment value counts
// as unset, but an empty flag is an error and does not fall back to the environment, as the row
// with "--ble=" and "sim" shows.
TEST(ChooseBleBackend, FlagThenEnvironmentThenBluez) {
  const struct {
    std::vector<std::string_view> args;
    std::optional<std::string_view> env;
    Result<BleBackend> expected;
  } cases[] = {
      {{"collector"}, std::nullopt, BleBackend::kBluez},
      {{"collector"}, "", BleBackend::kBluez},
      {{"collector", "--ble=sim"}, std::nullopt, BleBackend::kSim},
      {{"collector"}, "sim", BleBackend::kSim},
      {{"collector", "--ble=bluez"}, "sim", BleBackend::kBluez},
      {{"collector", "--ble=sim", "--ble=bluez"}, std::nullopt, BleBackend::kBluez},
      {{"collector", "--ble=Sim"}, std::nullopt, fail("--ble must be bluez or sim")},
      {{"collector", "--ble="}, "sim", fail("--ble must be bluez or sim")},
      {{"collector"}, "windows", fail("COLLECTOR_BLE must be bluez or sim")},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_ble_backend(c.args, c.env), c.expected);
}

TEST(OpenCentral, SimulatedWorldTicksOnItsOwnAndBluezSaysItIsMissing) {
  AsyncRuntime runtime(2);
  const auto key = built_in_advertisement_key();
  auto sim = open_central({BleBackend::kSim, &system_clock(), runtime.executor(), &key, kExampleWorld});
  ASSERT_TRUE(sim) << sim.error().text;
  // The event stream is opened before the scan starts, so the first advertisements cannot slip
  // past the reader.
  auto heard = run(runtime, [&]() -> awaitable<std::size_t> {
    auto adapter = (co_await (*sim)->adapters())->front();
    auto events = std::move(*co_await adapter->events());
    auto session = co_await adapter->start_scan(kAnyDevice);
    EXPECT_TRUE(session);
    std::set<std::string> ids;
    // The set ignores repeats from the same counter, so the loop ends once two different counters
    // were heard. A wait of 5 s without an event ends it too, and the count below then fails.
    while (ids.size() < 2) {
      auto next = co_await events.next_for(5s);
      if (next.status != NextStatus::kItem) break;
      if (next.item->kind == CentralEvent::Kind::kManufacturerData) ids.insert(next.item->peripheral.text());
    }
    co_return ids.size();
  });
  EXPECT_EQ(heard, 2u);

  // Without a world file the simulation still opens and offers one adapter.
  auto empty = open_central({BleBackend::kSim, &system_clock(), runtime.executor(), &key, std::nullopt});
  ASSERT_TRUE(empty);
  EXPECT_EQ(run(runtime, [&]() -> awaitable<std::size_t> { co_return (co_await (*empty)->adapters())->size(); }), 1u);

  auto broken = open_central({BleBackend::kSim, &system_clock(), runtime.executor(), &key, "/nonexistent.json"});
  ASSERT_FALSE(broken);

  // BlueZ on a machine whose system bus cannot be reached: no adapter, and the reason for the trace.
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved_address = saved ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/collector-test-bus", 1);
  auto bluez = open_central({BleBackend::kBluez, &system_clock(), runtime.executor(), &key, std::nullopt});
  ASSERT_TRUE(bluez);
  auto adapters = run(runtime, [&]() { return (*bluez)->adapters(); });
  if (saved)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_address.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // An unreachable bus is not a failed call: the list is empty and the reason is asked for
  // separately.
  ASSERT_TRUE(adapters) << adapters.error().text;
  EXPECT_TRUE(adapters->empty());
  EXPECT_TRUE((*bluez)->empty_list_reason().starts_with("no system bus: ")) << (*bluez)->empty_list_reason();
}

// Every text this module hands upwards during a whole session (adapter and peripheral texts,
// failure texts, notifications, the debug details built from each advertisement) is free of the
// key; so is every error of a malformed key setting.
TEST(AdvertisementKeySecrecy, NoTextOfASessionShowsTheKey) {
  const auto key = *AdvertisementKey::from_hex("5ec2e7ab5ec2e7ab5ec2e7ab5ec2e7ab");
  AsyncRuntime runtime(2);
  ManualClock clock;
  auto world = sim::load_sim_world(kExampleWorld, clock, runtime.executor(), key);
  ASSERT_TRUE(world);
  // Each counter gets one failure in store, so its first connect below fails with this text and
  // the second succeeds.
  for (auto& counter : (*world)->counters()) counter->fail_next(sim::SimOp::kConnect, "le-connection-abort-by-local");

  auto texts = run(runtime, [&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto adapter = (co_await (*world)->central()->adapters())->front();
    out.push_back(*co_await adapter->description());
    auto events = std::move(*co_await adapter->events());
    auto session = co_await adapter->start_scan(kAnyDevice);
    EXPECT_TRUE(session);
    // Nothing reads while the ticks run; the events wait in the stream and are drained afterwards.
    // The manual clock then stands still, so a 50 ms silence means the stream is empty.
    for (int i = 0; i < 5; ++i) {
      clock.advance(1s);
      (*world)->tick();
    }
    for (;;) {
      auto next = co_await events.next_for(50ms);
      if (next.status != NextStatus::kItem) break;
      for (const auto& entry : next.item->manufacturer_data) {
        if (entry.company != 0x07D7) {
          out.push_back(mfg_detail_other_company(entry.company, entry.data.size()));
          continue;
        }
        out.push_back(std::string(entry.data.begin(), entry.data.end()));
        // Taking the first 16 bytes needs a payload of at least that size, so the example world
        // must not cut its records shorter.
        auto record = decrypt_advertisement(std::span(entry.data).first(16), key);
        out.push_back(mfg_detail_counter(entry.company, *record, day_count_increment(record->today_count, 1)));
      }
    }
    auto peripherals = co_await adapter->peripherals();
    for (auto& p : *peripherals) {
      auto props = co_await p->properties();
      out.push_back(props->local_name.value_or(""));
      out.push_back((co_await p->connect()).error().text);
      EXPECT_TRUE(co_await p->connect());
      EXPECT_TRUE(co_await p->discover_services());
      for (const auto& c : p->characteristics()) {
        // A counter sends replies only to a subscribed notify characteristic and to streams open
        // at that moment, so both the subscription and the stream come before the writes.
        if (c.uuid == Uuid::from_short(0xFFE4)) {
          EXPECT_TRUE(co_await p->subscribe(c));
        }
      }
      auto stream = std::move(*co_await p->notifications());
      for (const auto& c : p->characteristics()) {
        if (c.uuid != Uuid::from_short(0xFFE1)) continue;
        for (std::string_view request : {"@getname/", "@flashled/", "@date20250314080000/"}) {
          const std::vector<std::uint8_t> bytes(request.begin(), request.end());
          EXPECT_TRUE(co_await p->write(c, bytes, WriteType::kWithResponse));
          auto reply = co_await stream.next_for(1s);
          if (reply.item) out.emplace_back(reply.item->value.begin(), reply.item->value.end());
        }
      }
    }
    co_return out;
  });
  // Keeps the check below from passing merely because the session yielded hardly any text.
  EXPECT_GT(texts.size(), 10u);
  for (const auto& text : texts) EXPECT_FALSE(reveals_advertisement_key(text, key)) << text;

  // The setting's own errors.
  const std::string hex = "5ec2e7ab5ec2e7ab5ec2e7ab5ec2e7ab";
  // One digit too many (33 instead of 32) makes the setting malformed while it still holds the
  // whole key, so an error that quoted its input would be caught.
  auto bad_env = load_advertisement_key(hex + "0", "/nonexistent");
  ASSERT_FALSE(bad_env);
  EXPECT_FALSE(reveals_advertisement_key(bad_env.error().text, key));
}

}  // namespace
}  // namespace collector::ble::central
