// The object cache fed by hand, without D-Bus: what the daemon's announcements turn into (events,
// notifications, ended streams) and what the cache answers afterwards.

#include "ble/central/bluez/object_cache.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace collector::ble::central::bluez {
namespace {

using namespace std::chrono_literals;

// The three paths nest: the device lies below the adapter and the characteristic below the device.
// The address spelled in the device's path is the one device_added() announces as its Address.
const std::string kAdapter = "/org/bluez/hci0";
const std::string kDevice = "/org/bluez/hci0/dev_C4_7F_0E_11_22_01";
const std::string kChar = kDevice + "/service0010/char0011";
const std::string kCharUuid = "0000fff1-0000-1000-8000-00805f9b34fb";

// The type is handed to the parser, so quoted text is read as an object path where the type asks
// for one, and text that does not fit the type is reported as a test failure that quotes it.
GVariant* parsed(const char* type, const std::string& text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, &error);
  if (!v) ADD_FAILURE() << text << ": " << error->message;
  if (error) g_error_free(error);
  return g_variant_ref_sink(v);
}

// One announcement of the daemon, written in GVariant text.
struct Signal {
  enum Kind { kAdded, kRemoved, kChanged };
  // Only a changed signal needs the interface name, so the other kinds leave it empty.
  Signal(Kind k, std::string p, std::string b, std::string i = {})
      : kind(k), path(std::move(p)), body(std::move(b)), iface(std::move(i)) {}
  Kind kind;
  std::string path;
  std::string body;   // a{sa{sv}} when added, as when removed, a{sv} when changed
  std::string iface;  // when changed
};

// Plays one signal into the cache method for its kind. The variants are released right after the
// call, so whatever the cache keeps must hold a reference of its own.
void feed(ObjectCache& cache, const Signal& s) {
  switch (s.kind) {
    case Signal::kAdded: {
      GVariant* v = parsed("a{sa{sv}}", s.body);
      cache.interfaces_added(s.path, v);
      g_variant_unref(v);
      break;
    }
    case Signal::kRemoved: {
      GVariant* v = parsed("as", s.body);
      cache.interfaces_removed(s.path, v);
      g_variant_unref(v);
      break;
    }
    case Signal::kChanged: {
      GVariant* changed = parsed("a{sv}", s.body);
      // Signals fed here never invalidate a property; the @as prefix gives the empty array its
      // element type.
      GVariant* invalidated = parsed("as", "@as []");
      cache.properties_changed(s.path, s.iface, changed, invalidated);
      g_variant_unref(changed);
      g_variant_unref(invalidated);
      break;
    }
  }
}

// Reduces an event to one line, so that a case can state the events it expects as plain strings.
std::string describe(const CentralEvent& e) {
  using K = CentralEvent::Kind;
  const std::string id = e.peripheral.text();
  switch (e.kind) {
    case K::kDiscovered: return "discovered " + id;
    case K::kUpdated: return "updated " + id;
    case K::kConnected: return "connected " + id;
    case K::kDisconnected: return "disconnected " + id;
    case K::kManufacturerData: {
      std::string out = "manufacturer " + id;
      for (const auto& m : e.manufacturer_data) {
        // Room for a space, the company in hex, a colon, up to twenty digits of size and the
        // terminator; company 0x0f0f with three bytes gives " 0f0f:3".
        char entry[32];
        std::snprintf(entry, sizeof entry, " %04x:%zu", unsigned(m.company), m.data.size());
        out += entry;
      }
      return out;
    }
    // Service data and service lists are told by their number of entries alone, not by content.
    case K::kServiceData: return "service data " + id + " " + std::to_string(e.service_data.size());
    case K::kServices: return "services " + id + " " + std::to_string(e.services.size());
    // Every power state other than on reads as off here.
    case K::kStateUpdate: return e.power == AdapterPower::kPoweredOn ? "powered on" : "powered off";
  }
  return "?";
}

// What a stream holds right now, and whether it has ended.
template <class T>
std::pair<std::vector<T>, bool> drain(Stream<T>& stream) {
  asio::io_context io;
  std::vector<T> items;
  bool ended = false;
  // The coroutine works on this function's locals by reference, which holds because run() below
  // returns only once it has finished.
  asio::co_spawn(io, [&]() -> awaitable<void> {
    for (;;) {
      // A zero wait takes what is queued already and gives up on an open stream with nothing left,
      // so draining does not wait for later items.
      auto next = co_await stream.next_for(0ms);
      if (next.status != NextStatus::kItem) {
        // Tells a stream that has ended from one that is merely empty for now; both stop the loop.
        ended = next.status == NextStatus::kEnded;
        co_return;
      }
      items.push_back(std::move(*next.item));
    }
  }, asio::detached);
  io.run();
  return {std::move(items), ended};
}

// The trailing comma makes the text a tuple of one element, the shape of the GetManagedObjects
// reply. The second adapter is there so that tests can show that one adapter's devices do not turn
// up under the other.
const std::string kManaged = "({'" + kAdapter +
                             "': {'org.bluez.Adapter1': {'Address': <'00:11:22:33:44:55'>, 'Powered': <true>}},"
                             " '/org/bluez/hci1': {'org.bluez.Adapter1': {'Powered': <true>}}},)";

// `data` is spliced in after the last property, so it must be empty or begin with a comma. The
// Adapter value sits inside a variant, where the outer type says nothing about it, hence the
// explicit objectpath and int16.
std::string device_added(const std::string& data) {
  return "{'org.bluez.Device1': {'Address': <'C4:7F:0E:11:22:01'>, 'Adapter': <objectpath '" + kAdapter +
         "'>, 'RSSI': <int16 -58>" + data + "}}";
}

class ObjectCacheFed : public ::testing::Test {
 protected:
  // Runs before each test and is called again by the table test after it clears the cache, so both
  // start from the same two powered adapters.
  void SetUp() override {
    GVariant* managed = parsed("(a{oa{sa{sv}}})", kManaged);
    cache_.replace(managed);
    g_variant_unref(managed);
  }
  ObjectCache cache_;
};

TEST_F(ObjectCacheFed, AnnouncementsBecomeTheAdaptersEvents) {
  const Signal added_plain{Signal::kAdded, kDevice, device_added("")};
  struct Case {
    const char* name;
    std::vector<Signal> signals;
    std::vector<std::string> events;
    bool ended = false;
  };
  // The first case lists two UUIDs, one of them unparsable, so its services event counts 1. Two
  // others differ only in when empty data arrives: with a new device it makes no event, but on a
  // known one it makes a manufacturer event without entries, since the data has changed to
  // nothing.
  const Case cases[] = {
      {"a new device and the data it came with",
       {{Signal::kAdded, kDevice,
         device_added(", 'ManufacturerData': <{uint16 0x0f0f: <[byte 1, 2, 3]>}>, 'UUIDs': <['" + kCharUuid +
                      "', 'not a uuid']>")}},
       {"discovered C4:7F:0E:11:22:01", "manufacturer C4:7F:0E:11:22:01 0f0f:3", "services C4:7F:0E:11:22:01 1"}},
      {"a new device with empty data reports none", {{Signal::kAdded, kDevice, device_added(", 'ServiceData': <@a{sv} {}>")}},
       {"discovered C4:7F:0E:11:22:01"}},
      {"a known device's signal strength is an update",
       {added_plain, {Signal::kChanged, kDevice, "{'RSSI': <int16 -40>}", kDeviceIface}},
       {"discovered C4:7F:0E:11:22:01", "updated C4:7F:0E:11:22:01"}},
      {"a known device's emptied data is reported",
       {added_plain, {Signal::kChanged, kDevice, "{'ManufacturerData': <@a{qv} {}>}", kDeviceIface}},
       {"discovered C4:7F:0E:11:22:01", "manufacturer C4:7F:0E:11:22:01"}},
      {"link up and down",
       {added_plain, {Signal::kChanged, kDevice, "{'Connected': <true>}", kDeviceIface},
        {Signal::kChanged, kDevice, "{'Connected': <false>}", kDeviceIface}},
       {"discovered C4:7F:0E:11:22:01", "connected C4:7F:0E:11:22:01", "disconnected C4:7F:0E:11:22:01"}},
      {"power off", {{Signal::kChanged, kAdapter, "{'Powered': <false>}", kAdapterIface}}, {"powered off"}},
      {"an object never announced is ignored",
       {{Signal::kChanged, kDevice, "{'RSSI': <int16 -40>}", kDeviceIface}}, {}},
      {"a device of another adapter is not this adapter's",
       {{Signal::kAdded, "/org/bluez/hci1/dev_C4_7F_0E_11_22_01",
         "{'org.bluez.Device1': {'Address': <'C4:7F:0E:11:22:01'>}}"}},
       {}},
      {"the adapter removed ends its stream", {{Signal::kRemoved, kAdapter, "['org.bluez.Adapter1']"}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the devices of the previous case, which would otherwise be known already and not be
    // discovered anew, then announces the adapters again, without which no event stream can be
    // opened.
    cache_.clear();
    SetUp();
    // Opened before the signals are fed, because a stream carries only the events from its opening
    // on.
    auto events = cache_.open_events(kAdapter);
    ASSERT_TRUE(events);
    for (const auto& s : c.signals) feed(cache_, s);
    auto [seen, ended] = drain(*events);
    std::vector<std::string> described;
    for (const auto& e : seen) described.push_back(describe(e));
    // Compares the whole list in order, so an extra event fails the case just as a missing one
    // does.
    EXPECT_EQ(described, c.events);
    EXPECT_EQ(ended, c.ended);
  }
}

TEST_F(ObjectCacheFed, CharacteristicValuesReachTheDevicesNotificationsUntilTheLinkDrops) {
  feed(cache_, {Signal::kAdded, kDevice, device_added(", 'Connected': <true>")});
  feed(cache_, {Signal::kAdded, kChar, "{'org.bluez.GattCharacteristic1': {'UUID': <'" + kCharUuid + "'>}}"});
  // The device must be known by now, or the stream would have ended from the start, as the last
  // check of this test shows.
  auto notifications = cache_.open_notifications(kDevice);
  feed(cache_, {Signal::kChanged, kChar, "{'Value': <[byte 7, 8]>}", kCharIface});
  feed(cache_, {Signal::kChanged, kDevice, "{'Connected': <false>}", kDeviceIface});
  // The value arrived before the link dropped, so it must still be readable from the stream that
  // the drop ended.
  auto [seen, ended] = drain(notifications);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].characteristic.text(), kCharUuid);
  EXPECT_EQ(seen[0].value, (Bytes{7, 8}));
  EXPECT_TRUE(ended);
  // A device the cache does not know gets a stream that has ended already.
  auto unknown = cache_.open_notifications("/org/bluez/hci0/dev_00_00_00_00_00_00");
  EXPECT_TRUE(drain(unknown).second);
}

TEST_F(ObjectCacheFed, AnswersWhatItWasToldAndForgetsItAllWhenCleared) {
  feed(cache_, {Signal::kAdded, kDevice, device_added(", 'Connected': <true>")});
  feed(cache_, {Signal::kAdded, kChar, "{'org.bluez.GattCharacteristic1': {'UUID': <'" + kCharUuid + "'>}}"});
  const auto id = *PeripheralId::parse("C4:7F:0E:11:22:01");
  EXPECT_EQ(cache_.adapters(), (std::vector<std::string>{kAdapter, "/org/bluez/hci1"}));
  EXPECT_EQ(cache_.device_path(kAdapter, id), kDevice);
  // The same address under the other adapter finds nothing: the lookup is per adapter.
  EXPECT_EQ(cache_.device_path("/org/bluez/hci1", id), std::nullopt);
  EXPECT_TRUE(cache_.device_connected(kDevice));
  EXPECT_EQ(cache_.objects_under(kDevice, kCharIface), std::vector<std::string>{kChar});
  EXPECT_EQ(string_of(*cache_.property(kAdapter, kAdapterIface, "Address")), "00:11:22:33:44:55");
  feed(cache_, {Signal::kRemoved, kChar, "['org.bluez.GattCharacteristic1']"});
  EXPECT_FALSE(cache_.has_interface(kChar, kCharIface));

  auto events = cache_.open_events(kAdapter);
  ASSERT_TRUE(events);
  auto discovery = cache_.discovery(kAdapter);
  // Repeated requests share one record, which is what lets separate scan sessions count together.
  EXPECT_EQ(cache_.discovery(kAdapter), discovery);
  cache_.clear();
  EXPECT_TRUE(cache_.adapters().empty());
  EXPECT_FALSE(cache_.property(kAdapter, kAdapterIface, "Address"));
  EXPECT_TRUE(drain(*events).second);
  // The old record is still held here, so a new one cannot reuse its memory and the pointers
  // differ only if the cache really forgot it.
  EXPECT_NE(cache_.discovery(kAdapter), discovery);
  EXPECT_FALSE(cache_.open_events(kAdapter));
}

}  // namespace
}  // namespace collector::ble::central::bluez
