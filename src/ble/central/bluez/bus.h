#pragma once
// The D-Bus side of the BlueZ backend: one private connection to the system bus, served by a GLib
// main context on a thread of its own (the window's main loop never waits for the daemon). Its
// ObjectManager and PropertiesChanged signals keep the object cache (object_cache.h), in order
// with the replies of the calls.
//
// Calls start on the bus thread; each answer is handed back to the awaiting coroutine's executor
// through a Completion (common/completion.h), and cancelling the coroutine cancels the D-Bus call
// (GCancellable).

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ble/central/bluez/object_cache.h"
#include "ble/central/bluez/variant.h"
#include "ble/central/central.h"
#include "common/async.h"

namespace collector::ble::central::bluez {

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
  // drops the connection, refuses whatever comes after and ends the bus thread (joined, unless
  // called on it). The owner calls it before the executors its callers run on go away: an open
  // call holds its caller, and its caller holds the bus, so without this a call answered later, or
  // a signal that feeds a stream, would complete into a loop that no longer exists. Once is
  // enough; later calls return at once.
  void close();

  // BlueZ's objects and the streams their signals feed, as the signals left them (any thread).
  ObjectCache& cache() { return cache_; }
  const ObjectCache& cache() const { return cache_; }
  using Discovery = ObjectCache::Discovery;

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
  void check_waiters();  // bus thread, after every change of the cache
  void on_signal(const char* sender, const char* path, const char* iface, const char* signal, GVariant* params);
  static void on_signal_cb(GDBusConnection*, const char* sender, const char* path, const char* iface,
                           const char* signal, GVariant* params, gpointer self);
  static void on_closed_cb(GDBusConnection*, gboolean, GError*, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::atomic<bool> closing_ = false;  // close() ran (or runs)

  // Bus thread only.
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
  gulong closed_handler_ = 0;

  ObjectCache cache_;

  mutable std::mutex mutex_;  // guards the three below
  std::set<std::shared_ptr<PendingCall>> pending_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  bool closed_ = false;  // guarded by `mutex_`
};

// "name: message" of a D-Bus error (the daemon's "org.bluez.Error.Failed: Not connected"), or the
// local error's message.
std::string error_text(const GError* error);

// Where a failed D-Bus call becomes an error, its kind is decided once: kInProgress for the
// daemon's org.bluez.Error.InProgress, kNotConnected where the text says the link is gone
// (lost_connection.h), else general. The text is `error_text`.
Error bus_error(const GError* error);
// A call on a bus whose connection has closed: the link counts it as a lost connection.
Error bus_closed_error();

}  // namespace collector::ble::central::bluez
