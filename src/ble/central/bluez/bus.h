#pragma once
// The D-Bus side of the BlueZ backend: one private connection to the system bus, served by a GLib
// main context on a thread of its own (the window's main loop never waits for the daemon), a
// cache of every org.bluez object kept by ObjectManager and PropertiesChanged signals, and the
// streams fed from those signals.
//
// Calls start on the bus thread; each answer is handed back to the awaiting coroutine's executor,
// and cancelling the coroutine cancels the D-Bus call (GCancellable). The cache is read from any
// thread under one mutex, which is never held across a wait.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ble/central/central.h"
#include "common/async.h"

namespace collector::ble::central::bluez {

// An owned reference to a GVariant (floating references are sunk on adoption).
class Variant {
 public:
  Variant() = default;
  static Variant adopt(GVariant* v) { return Variant(v ? g_variant_ref_sink(v) : nullptr, true); }
  static Variant take(GVariant* v) { return Variant(v, true); }  // already owned, not floating
  Variant(const Variant& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
  Variant(Variant&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Variant& operator=(Variant o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~Variant() {
    if (v_) g_variant_unref(v_);
  }
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  Variant(GVariant* v, bool) : v_(v) {}
  GVariant* v_ = nullptr;
};

using Properties = std::map<std::string, Variant>;
using Interfaces = std::map<std::string, Properties>;

inline constexpr const char* kAdapterIface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceIface = "org.bluez.Device1";
inline constexpr const char* kServiceIface = "org.bluez.GattService1";
inline constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";

// What listing the adapters found out about the machine.
struct AdapterListing {
  std::vector<std::string> paths;  // adapters in object-path order
  std::string empty_reason;        // set when there is no BlueZ to ask at all
};

class Bus : public std::enable_shared_from_this<Bus> {
 public:
  static std::shared_ptr<Bus> create();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Connects when not connected yet (or again after the connection or the daemon went away),
  // reads every object of the daemon into the cache and lists the adapters. Fails with the D-Bus
  // error text when the bus refuses the question (no permission, say).
  awaitable<Result<AdapterListing>> list_adapters();

  // One method call on an org.bluez object. `timeout_ms` -1 is GDBus's default, G_MAXINT none.
  awaitable<Result<Variant>> call(std::string path, std::string iface, std::string method, Variant args,
                                  std::string reply_type, int timeout_ms = -1);

  // Waits until `check` (run on the bus thread after every change of the cache, and at once)
  // answers; cancelling the wait answers "`what` was cancelled".
  awaitable<Status> wait_until(std::function<std::optional<Status>()> check, std::string what);

  // Answers every call and wait still open with "the connection to the system bus is closed",
  // drops the connection and refuses whatever comes after. The owner calls it before the executors
  // its callers run on go away: an open call holds its caller, and its caller holds the bus, so
  // without this a call answered later would complete into a loop that no longer exists.
  void close();

  // ---- The cache (any thread) ----
  std::optional<Variant> property(const std::string& path, const char* iface, const char* name) const;
  bool has_interface(const std::string& path, const char* iface) const;
  // Paths of the objects with `iface` whose path starts with `prefix` + "/", in path order.
  std::vector<std::string> objects_under(const std::string& prefix, const char* iface) const;
  // The device object of `address` under `adapter` (looked up by its Address property).
  std::optional<std::string> device_path(const std::string& adapter, const PeripheralId& address) const;
  // Every device object of `adapter`, in path order.
  std::vector<std::pair<std::string, PeripheralId>> devices_of(const std::string& adapter) const;
  bool device_connected(const std::string& device) const;

  // ---- Streams fed by the signals ----
  Result<EventStream> open_events(const std::string& adapter);
  NotificationStream open_notifications(const std::string& device);
  void end_notifications(const std::string& device);

  // The discovery sessions of one adapter (see BluezAdapter::start_scan).
  struct Discovery {
    AsyncMutex mutex;
    int sessions = 0;  // guarded by `mutex`
    Variant filter;    // the SetDiscoveryFilter arguments of the running discovery; guarded by `mutex`
  };
  std::shared_ptr<Discovery> discovery(const std::string& adapter);

 private:
  Bus();
  struct PendingCall;
  struct Waiter;

  void run_on_bus(std::function<void()> fn);
  // Every operation that answers from the bus thread is registered on the caller's thread first,
  // so close() answers it while the caller's executor still exists; after close() it is answered
  // at once instead (false).
  bool register_call(const std::shared_ptr<PendingCall>& call);
  void finish_call(const std::shared_ptr<PendingCall>& call, Result<Variant> result);
  // `on_bus_reply` sees a successful reply on the bus thread, in order with the signals.
  awaitable<Result<Variant>> call_hooked(std::string path, std::string iface, std::string method, Variant args,
                                         std::string reply_type, int timeout_ms,
                                         std::function<void(GVariant*)> on_bus_reply, std::shared_ptr<bool> no_daemon);
  Status connect_on_bus();  // bus thread
  void disconnect_on_bus();
  void on_signal(const char* sender, const char* path, const char* iface, const char* signal, GVariant* params);
  void on_interfaces_added(const std::string& path, GVariant* interfaces);
  void on_interfaces_removed(const std::string& path, GVariant* names);
  void on_properties_changed(const std::string& path, const std::string& iface, GVariant* changed,
                             GVariant* invalidated);
  void replace_cache(GVariant* managed_objects);
  void check_waiters();
  // Under `mutex_`.
  void emit_locked(const std::string& adapter, const CentralEvent& event);
  void close_streams_locked(const std::string& prefix);
  std::optional<std::string> device_of_locked(const std::string& path) const;
  std::optional<PeripheralId> address_locked(const std::string& device) const;
  std::optional<std::string> adapter_of_locked(const std::string& device) const;
  void device_data_events_locked(const std::string& device, const Properties& props, bool discovered);
  static void on_signal_cb(GDBusConnection*, const char* sender, const char* path, const char* iface,
                           const char* signal, GVariant* params, gpointer self);
  static void on_closed_cb(GDBusConnection*, gboolean, GError*, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;

  // Bus thread only.
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
  gulong closed_handler_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Interfaces> objects_;
  std::multimap<std::string, StreamSource<CentralEvent>> event_streams_;       // by adapter path
  std::multimap<std::string, StreamSource<Notification>> notify_streams_;      // by device path
  std::map<std::string, std::shared_ptr<Discovery>> discoveries_;
  std::set<std::shared_ptr<PendingCall>> pending_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  bool closed_ = false;  // guarded by `mutex_`
};

// "name: message" of a D-Bus error (the daemon's "org.bluez.Error.Failed: Not connected"), or the
// local error's message.
std::string error_text(const GError* error);

}  // namespace collector::ble::central::bluez
