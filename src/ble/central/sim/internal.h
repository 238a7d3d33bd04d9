#pragma once
// The simulated world's insides, shared by its source files only.

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ble/central/sim/world.h"

namespace collector::ble::sim {

using central::CentralEvent;
using central::Characteristic;
using central::Notification;
using central::StreamSource;

struct SimCore {
  SimCore(const Clock& c, asio::any_io_executor ex, AdvertisementKey k)
      : clock(c), executor(std::move(ex)), key(k), start(c.mono_now()) {}
  mutable std::mutex mutex;
  const Clock& clock;
  asio::any_io_executor executor;
  AdvertisementKey key;
  std::chrono::steady_clock::time_point start;  // bouts are counted from here
  // Guarded by `mutex`: whether the platform's Bluetooth service runs, and the readers of what
  // changes among the adapters.
  bool service_running = true;
  std::vector<StreamSource<central::AdapterChange>> change_streams;
};

struct SimCounterState {
  SimCounterConfig config;
  std::int64_t clock_offset_s = 0;  // the counter's local wall clock minus the host's
  std::uint32_t date = 0;
  std::uint16_t day_count = 0;
  double lap_fraction = 0;
  std::chrono::steady_clock::time_point last_update;
  std::optional<std::chrono::steady_clock::time_point> next_advert;  // none: due at the next tick
  bool connected = false;
  int discover_count = 0;
  std::vector<Characteristic> known;  // from the last discovery
  std::set<std::string> subscribed;   // handles
  std::vector<StreamSource<Notification>> notify_streams;
  int flash_count = 0;
  bool properties_unreadable = false;
  std::vector<SimWrite> writes;
  std::vector<std::weak_ptr<SimAdapter>> known_by;
};

struct SimAdapterState {
  SimAdapterConfig config;
  bool removed = false;  // taken out of the world: every handle of it answers "gone"
  // The open scan sessions by number; the adapter discovers while there is one. Powering off
  // closes them all.
  std::set<std::uint64_t> scan_sessions;
  std::uint64_t next_scan_session = 0;
  bool scanning() const { return !scan_sessions.empty(); }
  std::vector<std::shared_ptr<SimCounter>> known;  // in the order first seen
  std::vector<StreamSource<CentralEvent>> streams;
};

// Reaches the private parts; every function expects the core's mutex held unless it says otherwise.
struct SimAccess {
  static SimCounterState& state(SimCounter& c) { return *c.state_; }
  static const SimCounterState& state(const SimCounter& c) { return *c.state_; }
  static SimAdapterState& state(SimAdapter& a) { return *a.state_; }
  static const SimAdapterState& state(const SimAdapter& a) { return *a.state_; }
  static const std::shared_ptr<SimCore>& core(const SimControls& c) { return c.core_; }
  static std::vector<std::shared_ptr<SimAdapter>>& adapters(SimWorld& w) { return w.adapters_; }

  // Counts the call, waits its delay (without the mutex) and takes the next failure of `op`.
  static asio::awaitable<Status> enter(SimControls& controls, SimOp op);

  // Sends `event` to every open event stream of `adapter`, dropping the abandoned ones.
  static void broadcast(SimAdapter& adapter, const CentralEvent& event);
  // Whether the platform offers `adapter` now: not removed, and the service runs.
  static bool available(const SimAdapter& adapter);
  // The platform lets go of everything it had of `adapter`: its event streams end, its scan
  // sessions close, its links drop and it forgets the peripherals it saw (not those remembered
  // before any scan).
  static void let_go(SimAdapter& adapter);
  // Tells every reader of adapter changes about `change`.
  static void announce(SimCore& core, central::AdapterChange change);

  // Counter behaviour (counter.cpp).
  static void init_counter(SimCore& core, SimCounter& counter);
  static void advance(SimCore& core, SimCounter& counter);
  // Sends the counter's advertisement when it is due; `entries` replace its own manufacturer data
  // and make it due at once.
  static void advertise(SimCore& core, const std::shared_ptr<SimCounter>& counter,
                        const std::vector<std::shared_ptr<SimAdapter>>& adapters,
                        const std::vector<ManufacturerEntry>* entries = nullptr);
  static std::vector<Characteristic> discovered_characteristics(GattLayout layout, int discover_count);
  // The counter reads a request written to its write characteristic and answers per its variant.
  static void receive_request(SimCore& core, const std::shared_ptr<SimCounter>& counter, const std::string& text);
  static void push_notification(SimCounter& counter, std::string_view text);
  // Ends the connection; a disconnected event goes to every adapter that knows the counter.
  static void drop(SimCounter& counter);
  static void remember(const std::shared_ptr<SimAdapter>& adapter, const std::shared_ptr<SimCounter>& counter);
};

}  // namespace collector::ble::sim
