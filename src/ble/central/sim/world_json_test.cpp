/*
 * Checks the JSON loader from the outside: a world is built from text or a file, and its simulated
 * adapters and counters are then asked what they took over. Where advertisements matter, a
 * coroutine on the fixture's runtime opens the adapter's event stream, starts a scan, calls tick()
 * on the world and reads events until none comes within 50 ms. Broken documents are checked by the
 * start of their error, which holds the paths in the messages fixed.
 */
#include "ble/central/sim/world_json.h"

#include <set>

#include "ble/central/adv_block.h"
#include "ble/central/sim/sim_test_support.h"

namespace collector::ble::sim {
namespace {

using namespace std::chrono_literals;

using central::NextStatus;

// g++ 12 can destroy a temporary of a co_await full-expression twice: arguments and expected values
// that own memory are kept in locals.
const central::ScanFilter kAnyDevice{};

class SimWorldJson : public testing::SimWorldTest {
 protected:
  // Gives the world the fixture's clock, so a test can move time on with clock_.advance() before
  // tick().
  Result<std::shared_ptr<SimWorld>> parse(std::string_view text) {
    return sim_world_from_json(text, clock_, runtime_.executor(), built_in_advertisement_key());
  }
};

TEST_F(SimWorldJson, TheShippedTwoCounterWorldAdvertisesBothCounters) {
  auto world = load_sim_world(std::filesystem::path(COLLECTOR_SOURCE_DIR) / "tests/sim/two-counters-world.json", clock_,
                              runtime_.executor(), built_in_advertisement_key());
  ASSERT_TRUE(world) << world.error().text;
  ASSERT_EQ((*world)->counters().size(), 2u);
  EXPECT_EQ((*world)->counter(*PeripheralId::parse("C4:7F:0E:11:22:01"))->stored_name(), "Wheel A");

  auto seen = run([&]() -> awaitable<std::map<std::string, std::uint16_t>> {
    auto adapter = (co_await (*world)->central()->adapters())->front();
    auto events = std::move(*co_await adapter->events());
    auto session = co_await adapter->start_scan(kAnyDevice);
    EXPECT_TRUE(session);
    (*world)->tick();
    std::map<std::string, std::uint16_t> counts;  // device id → decrypted day count
    // The number of events is not fixed, so the loop stops at the first read that brings no item
    // within 50 ms.
    for (;;) {
      auto next = co_await events.next_for(50ms);
      if (next.status != NextStatus::kItem) break;
      for (const auto& entry : next.item->manufacturer_data) {
        if (entry.company != 0x07D7) continue;
        // first(16) requires the entry to hold at least 16 bytes.
        auto record = decrypt_advertisement(std::span(entry.data).first(16), built_in_advertisement_key());
        counts[next.item->peripheral.text()] = record->today_count;
      }
    }
    co_return counts;
  });
  // Comparing whole maps checks presence as well as counts: the second counter's 0 is a decrypted
  // value, since a counter that was not heard would have no key at all.
  EXPECT_EQ(seen, (std::map<std::string, std::uint16_t>{{"C4:7F:0E:11:22:01", 120}, {"C4:7F:0E:11:22:02", 0}}));
}

TEST_F(SimWorldJson, ControlsFromTheFile) {
  // The address is written in lower case and comes back in upper case below. "failNext" and
  // "delaysMs" are only shown to be accepted here; nothing in this test connects or discovers
  // services.
  auto world = parse(R"({
    "adapters": [{"description": "hci1", "power": "PoweredOff"}], "replyWaitDivisor": 40,
    "counters": [{"address": "c4:7f:0e:11:22:05", "localName": null, "rssi": null, "gatt": "duplicated",
                  "reply": "split", "clock": "2025-12-31 23:00:00", "dayCount": 9,
                  "failNext": [{"op": "connect", "text": "le-connection-abort-by-local", "times": 2}],
                  "delaysMs": {"discover_services": 5}}]})");
  ASSERT_TRUE(world) << world.error().text;
  auto counter = (*world)->counters().front();
  EXPECT_EQ(counter->address().text(), "C4:7F:0E:11:22:05");
  // The date comes from the "clock" text as year * 10000 + month * 100 + day: 20250000 + 1200 +
  // 31.
  EXPECT_EQ(counter->date(), 20251231u);
  EXPECT_EQ(counter->day_count(), 9);
  EXPECT_EQ((*world)->reply_wait_divisor(), 40u);
  run([&]() -> awaitable<void> {
    auto adapter = (co_await (*world)->central()->adapters())->front();
    auto description = co_await adapter->description();
    EXPECT_EQ(description.value_or(""), "hci1");
    EXPECT_FALSE(co_await adapter->start_scan(kAnyDevice));  // powered off
  });
}

// The two limits of real hardware: an adapter keeps only so many links, and a connected counter
// stops advertising.
TEST_F(SimWorldJson, ConnectionLimitAndCountersSilentWhileConnected) {
  auto world = parse(R"({
    "adapters": [{"connectionLimit": 1}],
    "counters": [{"address": "C4:7F:0E:11:22:01", "known": true, "silentWhileConnected": true},
                 {"address": "C4:7F:0E:11:22:02", "known": true}]})");
  ASSERT_TRUE(world) << world.error().text;
  const auto first = *PeripheralId::parse("C4:7F:0E:11:22:01");
  const auto second = *PeripheralId::parse("C4:7F:0E:11:22:02");
  run([&]() -> awaitable<void> {
    auto adapter = (co_await (*world)->central()->adapters())->front();
    auto a = std::move(*co_await adapter->peripheral(first));
    auto b = std::move(*co_await adapter->peripheral(second));
    // The first counter has to connect before the second: it takes the only link, which causes the
    // refusal below, and it stays connected through the scan so that its silence can be observed.
    EXPECT_TRUE(co_await a->connect());
    auto refused = co_await b->connect();
    EXPECT_FALSE(refused);
    // error() may be read only after a failure, and EXPECT_FALSE does not stop the coroutine. An
    // ASSERT macro could not stand in for this check, because it contains a plain return.
    if (!refused) {
      EXPECT_EQ(refused.error().text, "Connection rejected: the adapter has no free link");
    }

    auto events = std::move(*co_await adapter->events());
    auto session = co_await adapter->start_scan(kAnyDevice);
    EXPECT_TRUE(session);
    // The clock moves before tick(), so time has passed in which either counter could have
    // advertised; otherwise the silence of the first would prove little.
    clock_.advance(1s);
    (*world)->tick();
    std::set<std::string> heard;
    for (auto next = co_await events.next_for(50ms); next.status == NextStatus::kItem;
         next = co_await events.next_for(50ms))
      heard.insert(next.item->peripheral.text());
    EXPECT_EQ(heard, std::set<std::string>{"C4:7F:0E:11:22:02"}) << "the connected counter is silent";

    EXPECT_TRUE(co_await a->disconnect());
    EXPECT_TRUE(co_await b->connect()) << "a link is free again";
  });
}

TEST_F(SimWorldJson, RefusesMalformedWorldsWithThePlaceNamed) {
  // Each case is valid up to the rule it breaks: "0g" has an even length and so reaches the digit
  // check, 1.5 is in range and so reaches the whole-number check, and 17 is one above the largest
  // payload length. The repeated address differs in letter case, so it is caught only because
  // parsed addresses are compared.
  const struct {
    std::string_view json;
    std::string_view error;
  } cases[] = {
      {"{", "sim world: not valid JSON"},
      {"[]", "sim world: expected an object"},
      {R"({"counter": []})", "sim world.counter: unknown key"},
      {R"({"replyWaitDivisor": 0})", "sim world.replyWaitDivisor: out of range"},
      {R"({"adapters": [{"connectionLimit": -1}]})", "sim world.adapters[0].connectionLimit: out of range"},
      {R"({"counters": [{}]})", "sim world.counters[0].address: expected an address"},
      {R"({"counters": [{"address": "C4-7F-0E-11-22-01"}]})", "sim world.counters[0].address: expected an address"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "rsi": -50}]})", "sim world.counters[0].rsi: unknown key"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "gatt": "weird"}]})", "sim world.counters[0].gatt: unknown layout"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "payloadBytes": 17}]})",
       "sim world.counters[0].payloadBytes: out of range"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "dayCount": 1.5}]})",
       "sim world.counters[0].dayCount: expected a whole number"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "clock": "2025-02-30 00:00:00"}]})",
       "sim world.counters[0].clock: "},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "failNext": [{"op": "fly", "text": "x"}]}]})",
       "sim world.counters[0].failNext[0].op: unknown operation"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "serviceData": [{"uuid": "fe95"}]}]})",
       "sim world.counters[0].serviceData[0].uuid: expected a UUID"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "otherManufacturerData": [{"company": 76, "data": "0g"}]}]})",
       "sim world.counters[0].otherManufacturerData[0].data: expected hexadecimal digits"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01", "unansweredRequests": ["@flashled/", 1]}]})",
       "sim world.counters[0].unansweredRequests[1]: expected a string"},
      {R"({"counters": [{"address": "C4:7F:0E:11:22:01"}, {"address": "c4:7f:0e:11:22:01"}]})",
       "sim world.counters[1].address: the address is used twice"},
  };
  for (const auto& c : cases) {
    auto world = parse(c.json);
    ASSERT_FALSE(world) << c.json;
    // Only as many characters as the expected text has are compared, so the rest of the message,
    // such as an example address or the date parser's wording, is left open.
    EXPECT_EQ(world.error().text.substr(0, c.error.size()), c.error) << world.error().text;
  }
  auto missing = load_sim_world("/nonexistent/world.json", clock_, runtime_.executor(), built_in_advertisement_key());
  ASSERT_FALSE(missing);
  // The file cannot be opened, so the message comes from load_sim_world itself and carries no "sim
  // world" path.
  EXPECT_EQ(missing.error().text, "cannot read the sim world file /nonexistent/world.json");
}

}  // namespace
}  // namespace collector::ble::sim
