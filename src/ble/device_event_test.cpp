/*
 * Checks how registry entries become events, using a simulated adapter and counter and the events
 * captured from the host. The fixture starts a scan so that the adapter knows the counter; its
 * tests then shape an entry through the registry or the simulated counter, call the function under
 * test and read back the entry or the exact JSON. Entries carry over between the steps of one
 * test, so the order of those steps matters.
 */
#include "ble/device_event.h"

#include <gtest/gtest.h>

#include <future>

#include "ble/link_test_support.h"
#include "db/profiles.h"

namespace collector::ble::testing {
namespace {

// The local-name rows walk the edges of the prefix rule: 14 matching bytes pass, 13 fail, and a
// change of case or a leading space fails because the prefix must match byte for byte at the
// start.
TEST(DeviceDisplayName, StoredNameFirstThenACounterLocalName) {
  const struct {
    std::optional<std::string> name;
    std::optional<std::string> local_name;
    std::optional<std::string> expected;
  } cases[] = {
      {"Wheel A", "PelmoraCounter-01", "Wheel A"},
      {"", "PelmoraCounter-01", ""},  // an empty stored name still wins
      {std::nullopt, "PelmoraCounter-01", "PelmoraCounter-01"},
      {std::nullopt, "PelmoraCounter", "PelmoraCounter"},  // exactly 14 bytes
      {std::nullopt, "PelmoraCounte", std::nullopt},
      {std::nullopt, "pelmoracounter-01", std::nullopt},
      {std::nullopt, " PelmoraCounter-01", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    DeviceRegistryEntry entry;
    entry.name = c.name;
    entry.local_name = c.local_name;
    EXPECT_EQ(device_display_name(entry), c.expected) << c.name.value_or("-") << " / " << c.local_name.value_or("-");
  }
}

class DeviceEventTest : public BleLinkTest {
 protected:
  DeviceEventTest() {
    world_->add_adapter();
    counter_ = world_->add_counter(counter_config(kId));
    adapter_ = run([&] { return link_->central->adapters(); })->front();
    // The session is moved into the fixture, so the scan object lives as long as the test does.
    session_ = run([&]() -> awaitable<std::unique_ptr<central::ScanSession>> {
      const central::ScanFilter every_advertisement;
      auto session = co_await adapter_->start_scan(every_advertisement);
      co_return session ? std::move(*session) : nullptr;
    });
    advance(0s);  // the adapter now knows the counter
  }

  // The id is a local because the coroutine takes it by reference; it has to stay alive until run
  // returns.
  void emit() {
    const auto id = counter_->address();
    run([&] { return emit_pelmora_device(*host_, *adapter_, *registry_, id); });
  }

  static constexpr std::string_view kId = "C4:7F:0E:11:22:01";
  std::shared_ptr<sim::SimCounter> counter_;
  std::shared_ptr<central::Adapter> adapter_;
  std::unique_ptr<central::ScanSession> session_;
};

TEST_F(DeviceEventTest, NeedsAnEntryADisplayNameAndAnAdvertisement) {
  emit();  // no entry
  // The last two values are the broadcast date and the day count, as the JSON expected below
  // shows.
  registry_->upsert(kId, [](DeviceRegistryEntry& e) { e.adv = PelmoraAdvRecord{1, 2, 20250314, 120}; });
  emit();  // no display name
  registry_->upsert(kId, [](DeviceRegistryEntry& e) {
    e.adv.reset();
    e.name = "Wheel A";
  });
  emit();  // no advertisement
  EXPECT_TRUE(events_->payloads("pelmora-device").empty());
  bool advanced = true;
  // The entry has had an advertisement and a name by now, but not both at once, so no count may
  // have been kept.
  registry_->read(kId, [&](const DeviceRegistryEntry& e) { advanced = e.last_today_count.has_value(); });
  EXPECT_FALSE(advanced);

  registry_->upsert(kId, [](DeviceRegistryEntry& e) {
    e.adv = PelmoraAdvRecord{1, 2, 20250314, 120};
    e.init_ready = true;
  });
  // An unreadable peripheral costs only the signal strength: the event still goes out, with rssi
  // null. The increment is 0 although the count is 120, since no earlier count was kept.
  counter_->set_properties_unreadable(true);
  emit();
  const auto events = events_->payloads("pelmora-device");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(),
            R"({"id":"C4:7F:0E:11:22:01","name":"Wheel A","incremental":0,"todayCount":120,)"
            R"("broadcastDateYyyymmdd":20250314,"updatedAt":"2025-03-14 09:30:00","synced":false,"initReady":true,)"
            R"("rssi":null})");
}

TEST_F(DeviceEventTest, LocalNameIsStoredOnlyWhenThePeripheralReportsOne) {
  const auto id = counter_->address();
  run([&] { return store_peripheral_local_name(*registry_, *adapter_, id); });
  // No reported name differs from an empty one: nullopt leaves PelmoraCounter-2201 in place, while
  // the empty string further down is a value and replaces it.
  counter_->set_local_name(std::nullopt);
  run([&] { return store_peripheral_local_name(*registry_, *adapter_, id); });
  std::optional<std::string> local_name;
  registry_->read(kId, [&](const DeviceRegistryEntry& e) { local_name = e.local_name; });
  EXPECT_EQ(local_name, "PelmoraCounter-2201");

  counter_->set_local_name("");
  run([&] { return store_peripheral_local_name(*registry_, *adapter_, id); });
  registry_->read(kId, [&](const DeviceRegistryEntry& e) { local_name = e.local_name; });
  EXPECT_EQ(local_name, "");
}

TEST_F(DeviceEventTest, EnsureRegistryNameFillsInTheStoredNameOfAnExistingEntryOnly) {
  ASSERT_TRUE(db::upsert_device_profile(*db_, kId, "Wheel A"));
  ensure_registry_name(*host_, *registry_, kId);
  EXPECT_EQ(registry_->size(), 0u) << "no entry is created";

  registry_->upsert(kId, [](DeviceRegistryEntry&) {});
  ensure_registry_name(*host_, *registry_, kId);
  std::optional<std::string> name;
  registry_->read(kId, [&](const DeviceRegistryEntry& e) { name = e.name; });
  EXPECT_EQ(name, "Wheel A");

  // A name already there is kept; a device without a profile stays unnamed.
  registry_->update(kId, [](DeviceRegistryEntry& e) { e.name = "Read from device"; });
  ensure_registry_name(*host_, *registry_, kId);
  registry_->read(kId, [&](const DeviceRegistryEntry& e) { name = e.name; });
  EXPECT_EQ(name, "Read from device");
  registry_->upsert("C4:7F:0E:11:22:02", [](DeviceRegistryEntry&) {});
  ensure_registry_name(*host_, *registry_, "C4:7F:0E:11:22:02");
  // The variable still holds the previous device's name here, so the nullopt check also proves
  // that the callback ran.
  registry_->read("C4:7F:0E:11:22:02", [&](const DeviceRegistryEntry& e) { name = e.name; });
  EXPECT_EQ(name, std::nullopt);
}

TEST_F(DeviceEventTest, EnsureRegistryNameNeverWaitsForTheDatabase) {
  ASSERT_TRUE(db::upsert_device_profile(*db_, kId, "Wheel A"));
  registry_->upsert(kId, [](DeviceRegistryEntry&) {});
  auto settled = [&] {
    bool out = false;
    registry_->read(kId, [&](const DeviceRegistryEntry& e) { out = e.name || e.no_stored_name; });
    return out;
  };
  std::future<void> call;  // outlives the lock, so a call that waits for it still ends
  {
    // Holding this lock stands for a storage command in progress. The call runs on another thread,
    // so one that blocked would show up as a 10-second time-out instead of hanging the test.
    auto busy = db_->conn.lock();
    ASSERT_TRUE(busy);
    call = std::async(std::launch::async, [&] { ensure_registry_name(*host_, *registry_, kId); });
    EXPECT_EQ(call.wait_for(10s), std::future_status::ready) << "waited for the database";
  }
  call.wait();
  EXPECT_FALSE(settled()) << "left for a later advertisement";
  ensure_registry_name(*host_, *registry_, kId);
  std::optional<std::string> name;
  registry_->read(kId, [&](const DeviceRegistryEntry& e) { name = e.name; });
  EXPECT_EQ(name, "Wheel A");

  // A poisoned database answers at once too, as no stored name.
  registry_->upsert("C4:7F:0E:11:22:02", [](DeviceRegistryEntry&) {});
  // The guard is a temporary, released at the end of this statement. Were it kept, the next call
  // would find the store busy and leave the entry unsettled.
  db_->conn.lock()->poison();
  ensure_registry_name(*host_, *registry_, "C4:7F:0E:11:22:02");
  bool no_stored_name = false;
  registry_->read("C4:7F:0E:11:22:02", [&](const DeviceRegistryEntry& e) { no_stored_name = e.no_stored_name; });
  EXPECT_TRUE(no_stored_name);
}

TEST_F(DeviceEventTest, DeviceNotices) {
  emit_device_init_ready(*host_, kId, "");
  // The byte FF cannot occur in UTF-8; it comes out as EF BF BD, the encoding of U+FFFD.
  emit_device_name_updated(*host_, kId, "Wheel\xFF");
  EXPECT_EQ(events_->payloads("device-init-ready").at(0).dump(), R"({"deviceId":"C4:7F:0E:11:22:01","name":""})");
  EXPECT_EQ(events_->payloads("device-name-updated").at(0).dump(),
            "{\"deviceId\":\"C4:7F:0E:11:22:01\",\"name\":\"Wheel\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace collector::ble::testing
