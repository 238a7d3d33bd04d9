#pragma once
// Every org.bluez object as the daemon announced it, and the streams its signals feed. The bus
// thread feeds it from GetManagedObjects and the ObjectManager and PropertiesChanged signals; any
// thread reads it under one mutex, which is never held across a wait. It knows nothing of D-Bus
// itself: a test feeds it variants built in memory.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ble/central/bluez/variant.h"
#include "ble/central/central.h"
#include "common/async.h"

namespace collector::ble::central::bluez {

class ObjectCache {
 public:
  // ---- Fed by the daemon (the bus thread) ----
  void replace(GVariant* managed_objects);  // GetManagedObjects' reply, (a{oa{sa{sv}}})
  void interfaces_added(const std::string& path, GVariant* interfaces);  // a{sa{sv}}
  void interfaces_removed(const std::string& path, GVariant* names);     // as
  void properties_changed(const std::string& path, const std::string& iface, GVariant* changed,
                          GVariant* invalidated);  // a{sv}, as
  // The daemon or the connection went away: everything it told us goes with it, every stream ends
  // (but the streams of adapter changes, which outlive the daemon).
  void clear();
  // Tells the readers of adapter changes about one the cache cannot see itself (the daemon's name
  // changing hands).
  void note_adapter_change(AdapterChange change);

  // ---- Read (any thread) ----
  std::optional<Variant> property(const std::string& path, const char* iface, const char* name) const;
  bool has_interface(const std::string& path, const char* iface) const;
  // Paths of the objects with `iface` whose path starts with `prefix` + "/", in path order.
  std::vector<std::string> objects_under(const std::string& prefix, const char* iface) const;
  std::vector<std::string> adapters() const;  // in path order
  // The device object of `address` under `adapter` (looked up by its Address property).
  std::optional<std::string> device_path(const std::string& adapter, const PeripheralId& address) const;
  // Every device object of `adapter`, in path order.
  std::vector<std::pair<std::string, PeripheralId>> devices_of(const std::string& adapter) const;
  bool device_connected(const std::string& device) const;
  // A number that changes each time the adapter object at `adapter` appears anew (after it was
  // removed, or the daemon went away): what was learnt of the adapter before is not to be trusted
  // any more. 0 while there is none.
  std::uint64_t adapter_incarnation(const std::string& adapter) const;

  // ---- Streams fed by the signals ----
  Result<EventStream> open_events(const std::string& adapter);
  NotificationStream open_notifications(const std::string& device);
  void end_notifications(const std::string& device);
  AdapterChangeStream open_adapter_changes();
  void end_adapter_changes();  // the backend shuts down

  // The discovery sessions of one adapter (see BluezAdapter::start_scan); forgotten with the daemon.
  struct Discovery {
    AsyncMutex mutex;
    int sessions = 0;  // guarded by `mutex`
    Variant filter;    // the SetDiscoveryFilter arguments of the running discovery; guarded by `mutex`
  };
  std::shared_ptr<Discovery> discovery(const std::string& adapter);
  // Whether `record` is still the one of `adapter`: the daemon forgets a discovery with the
  // adapter, and a session of a forgotten one has nothing to stop.
  bool discovery_is_current(const std::string& adapter, const std::shared_ptr<Discovery>& record) const;

 private:
  // Under `mutex_`.
  void emit_locked(const std::string& adapter, const CentralEvent& event);
  void close_streams_locked(const std::string& prefix);
  std::optional<std::string> device_of_locked(const std::string& path) const;
  std::optional<PeripheralId> address_locked(const std::string& device) const;
  std::optional<std::string> adapter_of_locked(const std::string& device) const;
  void device_data_events_locked(const std::string& device, const Properties& props, bool discovered);
  void announce_locked(AdapterChange change);

  mutable std::mutex mutex_;
  std::map<std::string, Interfaces> objects_;
  std::multimap<std::string, StreamSource<CentralEvent>> event_streams_;   // by adapter path
  std::multimap<std::string, StreamSource<Notification>> notify_streams_;  // by device path
  std::map<std::string, std::shared_ptr<Discovery>> discoveries_;
  std::vector<StreamSource<AdapterChange>> change_streams_;
  std::map<std::string, std::uint64_t> incarnations_;  // by adapter path
  std::uint64_t last_incarnation_ = 0;
};

}  // namespace collector::ble::central::bluez
