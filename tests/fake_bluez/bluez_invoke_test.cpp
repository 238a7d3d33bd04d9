// build/collector-invoke --ble=bluez against the fake BlueZ on a private bus: the scan hears the
// counters' encrypted broadcasts, and a machine whose Bluetooth does not work gets the link's own
// texts with the real reason in the trace.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "ble/central/adv_key.h"
#include "ble/adv_record.h"
#include "ble/texts.h"
#include "common/sqlite.h"
#include "db/profiles.h"
#include "fake_bluez/fake_bluez.h"
#include "fake_bluez/invoke_process.h"

namespace collector::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPatience = 60s;  // collector-invoke and Python start slowly on a loaded machine
const std::string kKeyHex = "00112233445566778899aabbccddeeff";
const std::string kFirst = "C4:7F:0E:11:22:01";
const std::string kSecond = "C4:7F:0E:11:22:02";

std::vector<ble::central::ManufacturerEntry> broadcast(std::uint16_t today_count) {
  const auto key = *ble::AdvertisementKey::from_hex(kKeyHex);
  const ble::PelmoraAdvRecord record{1, 0x10, 20261217, today_count};
  const auto block = ble::encrypt_advertisement(record, key);
  return {{ble::texts::kPelmoraCompanyId, ble::central::Bytes(block.begin(), block.end())}};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bluez-invoke-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// collector-invoke on the fake's bus, with folders of its own and the test's key.
std::unique_ptr<InvokeProcess> start_invoke(const FakeBluez& fake, const TempDir& dir) {
  return std::make_unique<InvokeProcess>(
      COLLECTOR_INVOKE_PATH, std::vector<std::string>{"--ble=bluez"},
      std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + fake.bus_address(),
                               "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                               "XDG_STATE_HOME=" + (dir.path() / "state").string(), "COLLECTOR_ADV_KEY=" + kKeyHex});
}

json command(std::string_view name, json args = json::object()) { return json{{"cmd", name}, {"args", args}}; }

auto answer() {
  return [](const json& line) { return line.contains("ok"); };
}
auto event(std::string_view name, std::function<bool(const json&)> payload = nullptr) {
  return [name = std::string(name), payload](const json& line) {
    return line.value("event", "") == name && (!payload || payload(line["payload"]));
  };
}
auto trace(std::string_view tag, std::function<bool(const std::string&)> detail = nullptr) {
  return event(ble::texts::kEventDebugLog, [tag = std::string(tag), detail](const json& p) {
    return p.value("trace", "") == tag && (!detail || (p["detail"].is_string() && detail(p["detail"].get<std::string>())));
  });
}

// The fake with both counters in range, broadcasting today's counts 17 and 42 while it discovers.
std::unique_ptr<FakeBluez> two_counters() {
  auto fake = FakeBluez::start();
  fake->add_counter(kFirst, "PelmoraCounter-2201", -58);
  fake->add_counter(kSecond, "PelmoraCounter-2202", -71);
  fake->set_advertisement(kFirst, broadcast(17), 300ms);
  fake->set_advertisement(kSecond, broadcast(42), 300ms);
  return fake;
}

TEST(BluezInvoke, ScanHearsTheCountersBroadcasts) {
  auto fake = two_counters();
  TempDir dir;
  auto invoke = start_invoke(*fake, dir);

  invoke->send(command("ble_check_adapter"));
  auto probe = invoke->wait_for(answer(), kPatience);
  ASSERT_TRUE(probe);
  EXPECT_EQ(*probe, (json{{"ok", true}, {"value", nullptr}}));

  invoke->send(command("ble_start_scan"));
  auto described = invoke->wait_for(trace(ble::texts::kTagAdapterInfo), kPatience);
  ASSERT_TRUE(described);
  EXPECT_EQ(described->at("payload")["detail"], "hci0 (00:01:02:03:04:05, collector-test)");
  for (const auto& [id, count, rssi] : {std::tuple{kFirst, 17, -58}, std::tuple{kSecond, 42, -71}}) {
    auto heard = invoke->wait_for(event(ble::texts::kEventDevice, [id = id](const json& p) { return p["id"] == id; }),
                                  kPatience);
    ASSERT_TRUE(heard) << id;
    EXPECT_EQ(heard->at("payload")["todayCount"], count);
    EXPECT_EQ(heard->at("payload")["rssi"], rssi);
  }

  invoke->send(command("ble_stop_scan"));
  ASSERT_TRUE(invoke->wait_for(trace(ble::texts::kTagScanStop), kPatience));
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (fake->discovering() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fake->discovering()) << "the scan's discovery ends with it";
}

// Input ends while a scan runs: the runner waits for its answers and exits, the bus thread ending
// before the run time it wakes tasks on (a signal that came later went into freed strands: under
// a sanitizer a report on standard error, whatever the exit status). A few rounds, as the signal
// has to come in the moment of the exit.
TEST(BluezInvoke, InputEndsWhileAScanRuns) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto fake = two_counters();
    TempDir dir;
    auto invoke = start_invoke(*fake, dir);
    invoke->send(command("ble_start_scan"));
    ASSERT_TRUE(invoke->wait_for(event(ble::texts::kEventDevice), kPatience));

    const int status = invoke->finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(invoke->error_output(), "");
  }
}

// The name the run's database keeps for `id`, if any (read beside the running collector-invoke).
std::optional<std::string> stored_profile_name(const TempDir& dir, const std::string& id) {
  auto database = sql::Database::open((dir.path() / "data" / "com.ravelkit.kestrova" / "collector.db").string());
  if (!database) return std::nullopt;
  auto names = db::load_profile_names(*database);
  if (!names) return std::nullopt;
  const auto found = names->find(id);
  if (found == names->end()) return std::nullopt;
  return found->second;
}

bool eventually_stored(const TempDir& dir, const std::string& id, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (stored_profile_name(dir, id) != name) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The scan initialises both counters over BlueZ (clock set, stored names read and kept), and the
// clock, LED and rename commands then reach them on the same run.
TEST(BluezInvoke, InitialisesTheCountersAndRunsTheDeviceCommands) {
  auto fake = two_counters();
  fake->set_stored_name(kFirst, "Wheel A");
  fake->set_stored_name(kSecond, "Wheel B");
  TempDir dir;
  auto invoke = start_invoke(*fake, dir);

  invoke->send(command("ble_start_scan"));
  auto started = invoke->wait_for(answer(), kPatience);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (json{{"ok", true}, {"value", nullptr}}));
  for (const auto& [id, name] : {std::pair{kFirst, "Wheel A"}, std::pair{kSecond, "Wheel B"}}) {
    auto ready = invoke->wait_for(
        event(ble::texts::kEventInitReady, [id = id](const json& p) { return p["deviceId"] == id; }), kPatience);
    ASSERT_TRUE(ready) << id;
    EXPECT_EQ(ready->at("payload")["name"], name);
  }
  // The profiles are written beside the scan, off its strand: they arrive a moment later.
  for (const auto& [id, name] : {std::pair{kFirst, "Wheel A"}, std::pair{kSecond, "Wheel B"}})
    EXPECT_TRUE(eventually_stored(dir, id, name)) << id;

  invoke->send(command("ble_sync_device_time", {{"deviceId", kFirst}}));
  auto synced = invoke->wait_for(answer(), kPatience);
  ASSERT_TRUE(synced);
  EXPECT_EQ(*synced, (json{{"ok", true}, {"value", ble::texts::kSyncTimeDone}}));

  invoke->send(command("ble_flash_device_led", {{"deviceId", kSecond}}));
  EXPECT_TRUE(invoke->wait_for(
      event(ble::texts::kEventFlashLedStarted, [](const json& p) { return p["deviceId"] == kSecond; }), kPatience));
  auto flashed = invoke->wait_for(answer(), kPatience);
  ASSERT_TRUE(flashed);
  EXPECT_EQ(*flashed, (json{{"ok", true}, {"value", "闪灯完成：flashledOK"}}));
  EXPECT_EQ(fake->counter_state(kSecond).flashes, 1);

  // Each counter was discovered once (by its prewarm): the initialisations and the commands that
  // came back to it found its characteristics known, also after a disconnect.
  invoke->send(command("ble_get_connection_metrics"));
  auto metrics = invoke->wait_for(answer(), kPatience);
  ASSERT_TRUE(metrics);
  EXPECT_GE(metrics->at("value")["discoverSkipRatePct"].get<double>(), 50.0) << metrics->dump();

  invoke->send(command("ble_set_device_name", {{"deviceId", kFirst}, {"name", "轮子一号"}}));
  auto renamed = invoke->wait_for(answer(), kPatience);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(invoke->wait_for(event(ble::texts::kEventNameUpdated,
                                     [](const json& p) { return p["deviceId"] == kFirst && p["name"] == "轮子一号"; }),
                               kPatience));
  EXPECT_EQ(fake->counter_state(kFirst).stored_name, "轮子一号");
  EXPECT_EQ(stored_profile_name(dir, kFirst), "轮子一号") << "a rename answers once its name is stored";

  invoke->send(command("ble_stop_scan"));
  ASSERT_TRUE(invoke->wait_for(trace(ble::texts::kTagScanStop), kPatience));
}

// Suspend and resume, or a radio switch: the daemon ends discovery with the power; the scan starts
// it again with its filter when the adapter is back, says so, and the counters are heard again.
TEST(BluezInvoke, ScanSurvivesAnAdapterPowerCycle) {
  auto fake = two_counters();
  TempDir dir;
  auto invoke = start_invoke(*fake, dir);
  invoke->send(command("ble_start_scan"));
  ASSERT_TRUE(invoke->wait_for(event(ble::texts::kEventDevice), kPatience));

  fake->set_powered(false);
  ASSERT_TRUE(invoke->wait_for(trace(ble::texts::kTagAdapterState, [](const std::string& d) { return d == "PoweredOff"; }),
                               kPatience));
  EXPECT_FALSE(fake->discovering());
  fake->set_powered(true);
  ASSERT_TRUE(invoke->wait_for(
      trace(ble::texts::kTagScanStart, [](const std::string& d) { return d == ble::texts::kScanResumed; }), kPatience));
  EXPECT_TRUE(fake->discovering());
  fake->set_advertisement(kFirst, broadcast(99), 300ms);
  EXPECT_TRUE(invoke->wait_for(
      event(ble::texts::kEventDevice, [](const json& p) { return p["id"] == kFirst && p["todayCount"] == 99; }),
      kPatience));

  // The same filter as the scan's start: the daemon forgot it with the power.
  std::vector<std::string> adapter_calls;
  for (const auto& [target, method] : fake->call_log())
    if (target == "hci0") adapter_calls.push_back(method);
  const std::vector<std::string> expected = {"SetDiscoveryFilter", "StartDiscovery", "SetDiscoveryFilter",
                                             "StartDiscovery"};
  EXPECT_EQ(adapter_calls, expected);
  const auto filters = fake->discovery_filters();
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0], filters[1]);
}

// The daemon restarts, then the adapter is unplugged and plugged in again, while one collection
// runs: each time the trace says why the scan was interrupted, the scan comes back by itself, the
// counters are heard again and a device command reaches them through the adapter that is back.
TEST(BluezInvoke, ScanComesBackAfterTheDaemonOrTheAdapterWentAway) {
  auto fake = two_counters();
  TempDir dir;
  auto invoke = start_invoke(*fake, dir);
  invoke->send(command("ble_start_scan"));
  ASSERT_TRUE(invoke->wait_for(answer(), kPatience));
  ASSERT_TRUE(invoke->wait_for(
      event(ble::texts::kEventInitReady, [](const json& p) { return p["deviceId"] == kFirst; }), kPatience));

  struct Case {
    std::string name;
    std::function<void()> take_away;
    std::string interrupted;  // the beginning of the scan_error line
    std::function<void()> bring_back;
  };
  using ble::texts::fill_text;
  // The daemon's absence is told in the bus's own words after ours: only their beginning is fixed.
  const std::string service_gone =
      fill_text(ble::texts::kScanInterrupted, {fill_text(ble::texts::kInterruptServiceGone, {"\x01"})});
  const std::vector<Case> cases = {
      {"the daemon restarts", [&] { fake->stop_daemon(); },
       service_gone.substr(0, service_gone.find('\x01')) + "the Bluetooth service (org.bluez) is not running: ",
       [&] {
         fake->start_daemon();  // a new daemon knows nothing of the counters
         fake->add_counter(kFirst, "PelmoraCounter-2201", -58);
         fake->add_counter(kSecond, "PelmoraCounter-2202", -71);
       }},
      {"the adapter is unplugged and plugged in again", [&] { fake->unplug_adapter(); },
       fill_text(ble::texts::kScanInterrupted, {ble::texts::kInterruptAdapterGone}), [&] { fake->add_adapter(); }},
  };
  std::uint16_t count = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.take_away();
    auto line = invoke->wait_for(trace(ble::texts::kTagScanError), kPatience);
    ASSERT_TRUE(line);
    const std::string detail = line->at("payload")["detail"];
    EXPECT_TRUE(detail.starts_with(c.interrupted)) << detail;
    c.bring_back();
    ++count;
    fake->set_advertisement(kFirst, broadcast(count), 300ms);
    ASSERT_TRUE(invoke->wait_for(trace(ble::texts::kTagScanStart, [](const std::string& d) {
                                   return d == ble::texts::kScanResumedAfterInterruption;
                                 }),
                                 kPatience));
    ASSERT_TRUE(invoke->wait_for(event(ble::texts::kEventDevice,
                                       [&](const json& p) { return p["id"] == kFirst && p["todayCount"] == count; }),
                                 kPatience));
    invoke->send(command("ble_flash_device_led", {{"deviceId", kFirst}}));
    auto flashed = invoke->wait_for(answer(), kPatience);
    ASSERT_TRUE(flashed);
    EXPECT_EQ(*flashed, (json{{"ok", true}, {"value", "闪灯完成：flashledOK"}}));
  }
  for (const auto& seen : invoke->seen())
    EXPECT_FALSE(seen.value("event", "") == ble::texts::kEventDebugLog &&
                 seen["payload"].value("trace", "") == ble::texts::kTagScanStop)
        << "the scan never ended";
  invoke->send(command("ble_stop_scan"));
  EXPECT_TRUE(invoke->wait_for(trace(ble::texts::kTagScanStop), kPatience));
}

// Without working Bluetooth the probe and the scan answer the link's own texts; the trace carries
// what the system said.
TEST(BluezInvoke, MachineWithoutWorkingBluetoothGetsClearTexts) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<FakeBluez>()> machine;
    std::string probe_error;
    std::vector<std::string> scan_errors;  // beginnings of the scan_error details, in order
  };
  const std::vector<Case> cases = {
      {"no BlueZ daemon", [] { return FakeBluez::start({.with_daemon = false}); },
       std::string(ble::texts::kProbeNoAdapter),
       {std::string(ble::texts::kNoAdapterFound),
        "the Bluetooth service (org.bluez) is not running: org.freedesktop.DBus.Error.ServiceUnknown"}},
      {"no adapter",
       [] {
         auto fake = FakeBluez::start();
         fake->remove_adapter();
         return fake;
       },
       std::string(ble::texts::kProbeNoAdapter), {std::string(ble::texts::kNoAdapterFound)}},
      {"no permission on the system bus", [] { return FakeBluez::start({.deny_clients = true}); },
       std::string(ble::texts::kProbeCannotList),
       {"枚举适配器失败：org.freedesktop.DBus.Error.AccessDenied"}},
      {"adapter powered off",
       [] {
         auto fake = FakeBluez::start();
         fake->set_powered(false);
         return fake;
       },
       std::string(ble::texts::kProbeCannotScan), {"org.bluez.Error.NotReady: Resource Not Ready"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = c.machine();
    TempDir dir;
    auto invoke = start_invoke(*fake, dir);
    invoke->send(command("ble_check_adapter"));
    auto probe = invoke->wait_for(answer(), kPatience);
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, (json{{"ok", false}, {"error", c.probe_error}}));

    invoke->send(command("ble_start_scan"));
    ASSERT_TRUE(invoke->wait_for(answer(), kPatience));
    for (const auto& expected : c.scan_errors) {
      auto line = invoke->wait_for(
          trace(ble::texts::kTagScanError, [&](const std::string& detail) { return detail.starts_with(expected); }),
          kPatience);
      std::string traced;
      for (const auto& seen : invoke->seen())
        if (seen.value("event", "") == ble::texts::kEventDebugLog) traced += seen["payload"].dump() + "\n";
      EXPECT_TRUE(line) << expected << "\nthe trace:\n" << traced;
    }
  }
}

}  // namespace
}  // namespace collector::testing
