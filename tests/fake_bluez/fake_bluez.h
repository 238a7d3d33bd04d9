#pragma once
// The fake BlueZ of the tests: a private dbus-daemon started for one test, with the project's
// python3-dbusmock template (fake_bluez.py) owning org.bluez on it. The real system bus is never
// touched: the backend under test reaches the fake through DBUS_SYSTEM_BUS_ADDRESS, which
// `point_system_bus_here()` sets for this process (and children started afterwards).
//
//   auto bluez = testing::FakeBluez::start();        // adapter hci0, powered, no counter
//   bluez->point_system_bus_here();
//   bluez->add_counter("C4:7F:0E:11:22:01", "PelmoraCounter-2201", -58);
//   bluez->set_advertisement("C4:7F:0E:11:22:01", entries, 200ms);
//
// Both processes are stopped by their own process ids when the fixture goes.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ble/central/types.h"

namespace collector::testing {

struct FakeCounterState {
  std::string stored_name;
  int flashes = 0;
  bool connected = false;
};

class FakeBluez {
 public:
  struct Options {
    bool with_daemon = true;  // false: only the bus runs (BlueZ not installed or not started)
    bool deny_clients = false;  // the bus's policy refuses other clients' questions to the daemon
  };
  // Starts the bus and the fake and adds adapter "hci0"; throws std::runtime_error when either
  // does not come up within a generous bound.
  static std::unique_ptr<FakeBluez> start(Options options);
  static std::unique_ptr<FakeBluez> start() { return start(Options{}); }
  ~FakeBluez();

  const std::string& bus_address() const { return address_; }
  void point_system_bus_here() const;

  void add_counter(const std::string& address, const std::string& name, int rssi = -60);
  // Broadcasts `entries` now (when the adapter discovers) and then every `every` (zero: once).
  void set_advertisement(const std::string& address, const std::vector<ble::central::ManufacturerEntry>& entries,
                         std::chrono::milliseconds every = std::chrono::milliseconds(0));
  void set_stored_name(const std::string& address, const std::string& name);  // what "@getname/" answers
  void set_reply(const std::string& address, const std::string& mode);        // "normal" or "silent"
  // `target` is a counter's address or "hci0".
  void fail_next(const std::string& target, const std::string& method, const std::string& error,
                 const std::string& message);
  void set_delay(const std::string& target, const std::string& method, int ms);  // -1: never answers
  void drop_link(const std::string& address);
  void set_powered(bool powered);
  void remove_adapter();  // the adapter object only, its devices stay (as when the daemon crashes)
  // The adapter goes with its devices (a dongle unplugged); `add_adapter` brings hci0 back, powered.
  void unplug_adapter();
  void add_adapter();
  // The fake leaves the bus (as the daemon does when it crashes or is upgraded), and comes back
  // with adapter hci0 and nothing else: counters are added again by the test.
  void stop_daemon();
  void start_daemon();
  bool discovering();
  FakeCounterState counter_state(const std::string& address);
  std::vector<std::pair<std::string, std::string>> call_log();  // (target, method)
  std::vector<std::string> discovery_filters();  // each SetDiscoveryFilter argument as text, in order

 private:
  FakeBluez() = default;
  GVariant* control(const char* path, const char* iface, const char* method, GVariant* args, const char* reply);

  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_pid_ = -1;
  pid_t mock_pid_ = -1;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace collector::testing
