/*
 * Runs a GLib main loop on a thread of its own and turns the D-Bus traffic with org.bluez into
 * awaitable calls, waits and a cache of the daemon's objects. `list_adapters()` has to come first:
 * it opens the connection, subscribes to the signals and fills the cache. The connection is
 * handled on the bus thread, while `pending_`, `waiters_` and `closed_` are shared with the
 * callers' threads under `mutex_`. Signals update the cache and then recheck the parked waits.
 * `close()` answers whatever is still parked and stops the loop.
 */
#include "ble/central/bluez/bus.h"

#include <algorithm>

#include "ble/central/bluez/texts.h"
#include "ble/central/lost_connection.h"
#include "common/text.h"

namespace collector::ble::central::bluez {
namespace {


constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";

// Both errors mean that the bus works but org.bluez has no owner. `list_adapters()` turns them
// into an empty listing with a reason instead of a failure.
bool no_daemon_error(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

// GLib folds the name of a remote error into its message, as in
// "GDBus.Error:org.bluez.Error.Failed: Not connected". Reading the name and stripping the prefix
// gives "org.bluez.Error.Failed: Not connected". A local error, such as a bus that cannot be
// reached, keeps its message as it is.
std::string error_text(const GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) {
    char* name = g_dbus_error_get_remote_error(error);
    // Stripping rewrites the message in place, so it works on a copy and the caller's error stays
    // whole.
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = std::string(name ? name : "") + ": " + copy->message;
    g_error_free(copy);
    g_free(name);
    return text;
  }
  return error->message;
}

// The in-progress error gets a kind of its own, so callers can tell it without reading the text.
// Other errors, null included, become backend errors. The GError stays the caller's to free.
Error bus_error(const GError* error) {
  if (error && g_dbus_error_is_remote_error(error)) {
    char* name = g_dbus_error_get_remote_error(error);
    const bool in_progress = name && std::string_view(name) == texts::kInProgressName;
    g_free(name);
    if (in_progress) return Error{ErrorKind::kInProgress, error_text(error)};
  }
  return backend_error(error_text(error));
}

Error bus_closed_error() { return backend_error(std::string(texts::kBusClosed)); }

// One request parked until its answer. It is listed in `pending_` from `register_call()` until
// `finish_call()` or `close()` takes it out.
struct Bus::PendingCall {
  // Weak: GLib may still hand back a call that close() answered after the bus is gone.
  std::weak_ptr<Bus> bus;
  std::string method;
  // Null for the connect step of `list_adapters()`, which cannot be cancelled this way.
  std::shared_ptr<GCancellable> cancellable;
  std::function<void(GVariant*)> on_bus_reply;  // runs on the bus thread before the answer goes back
  std::shared_ptr<bool> no_daemon;               // set when the call failed because nobody owns org.bluez
  // Answered by the reply, by close(), or at once when the bus is closed; the first wins.
  std::shared_ptr<Completion<Result<Variant>>> done;

  bool answered() const { return done->done(); }
  void answer(Result<Variant> result) { done->complete(std::move(result)); }
};

// One parked `wait_until()`. An empty optional from `check` keeps it listed; a Status ends the
// wait with that status.
struct Bus::Waiter {
  std::function<std::optional<Status>()> check;
  std::shared_ptr<Completion<Status>> done;
};

std::shared_ptr<Bus> Bus::create() { return std::shared_ptr<Bus>(new Bus()); }

Bus::Bus() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The thread keeps references of its own: the last handle of the bus may go on this very thread,
  // and the loop then ends after the bus is destroyed.
  thread_ = std::thread([context = g_main_context_ref(context_), loop = g_main_loop_ref(loop_)] {
    // GDBus delivers signals and replies to the context that is the thread's default when the
    // subscription or call is made. Without this push they would go to the process's default
    // context and not to this loop.
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  });
}

Bus::~Bus() {
  close();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// The first call does the work; a later one returns at once, even while the first is still busy.
// The destructor calls it too, so an explicit close beforehand is optional.
void Bus::close() {
  if (closing_.exchange(true)) return;
  // Captures the raw pointer because the destructor may be running, when no shared handle can be
  // made any more. The pointer stays valid since `close()` does not return before this has run.
  auto end_everything = [this] {
    disconnect_on_bus();
    std::set<std::shared_ptr<PendingCall>> calls;
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      // Set under the same lock that empties the lists. A call or wait registered earlier is in
      // the swapped lists, and a later one sees `closed_` and is answered by its own caller, so
      // none stays parked between the two.
      closed_ = true;
      calls.swap(pending_);
      waiters.swap(waiters_);
    }
    // Answered after the mutex is released, since a completion may run code that comes back into
    // the bus and locks it.
    for (const auto& call : calls) call->answer(fail(bus_closed_error()));
    for (const auto& waiter : waiters) waiter->done->complete(fail(bus_closed_error()));
    g_main_loop_quit(loop_);
  };
  // A thread cannot join itself, so on the bus thread the work runs directly.
  if (thread_.get_id() == std::this_thread::get_id()) {
    end_everything();
    thread_.detach();  // closed on the bus thread itself: the loop ends when this callback returns
    return;
  }
  run_on_bus(end_everything);
  thread_.join();  // from here on nothing is answered, and no stream fed, from the bus thread
}

// From another thread `fn` is queued for the loop; on the bus thread it runs before this returns.
// Do not call it with `mutex_` held, as `fn` may take that lock.
void Bus::run_on_bus(std::function<void()> fn) {
  // GLib carries one plain pointer, hence the box. The destroy callback frees it after the run,
  // and also when the context goes away with the work still queued.
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The synchronous GLib calls block the bus thread and not the caller's executor. An open
// connection is reused, so listing the adapters again adds no second set of subscriptions.
Status Bus::connect_on_bus() {
  if (connection_ && !g_dbus_connection_is_closed(connection_)) return {};
  // The connection can be closed before its "closed" signal has been dispatched here. The old
  // handler, subscriptions and cache must go before new ones are set up.
  if (connection_) disconnect_on_bus();
  GError* error = nullptr;
  // A private connection of our own: the daemon sees this process as one client, and closing it
  // (or the process ending) ends our discovery there.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    Error failure = bus_error(error);
    g_error_free(error);
    return fail(std::move(failure));
  }
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection_) {
    Error failure = bus_error(error);
    g_error_free(error);
    return fail(std::move(failure));
  }
  // Losing the bus must not end the process; `on_closed_cb` deals with it.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  closed_handler_ = g_signal_connect(connection_, "closed", G_CALLBACK(on_closed_cb), this);
  // Subscribed before GetManagedObjects is sent, so no change can fall between the snapshot and
  // the first signal. A null member takes both InterfacesAdded and InterfacesRemoved.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection_, "org.bluez", kObjectManagerIface, nullptr,
                                                              nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal_cb,
                                                              this, nullptr));
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection_, "org.bluez", kPropertiesIface,
                                                              "PropertiesChanged", nullptr, nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, on_signal_cb, this, nullptr));
  // This signal comes from the bus itself, so it arrives even when the daemon is not running. The
  // "org.bluez" argument filters out the owner changes of other names.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      "org.bluez", G_DBUS_SIGNAL_FLAGS_NONE, on_signal_cb, this, nullptr));
  return {};
}

// Runs on the bus thread, for a close, a lost connection or a reconnect. It leaves the bus able to
// connect again.
void Bus::disconnect_on_bus() {
  if (connection_) {
    // The callbacks carry a raw `this`, so they are detached before our reference to the
    // connection is dropped.
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
    subscriptions_.clear();
    if (closed_handler_) g_signal_handler_disconnect(connection_, closed_handler_);
    closed_handler_ = 0;
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  // Without signals the cached objects would go stale unnoticed.
  cache_.clear();
  // Callers register calls from their own threads, hence the lock. Cancelling does not take the
  // calls out of the list; their reply callbacks do that later through `finish_call()`.
  std::lock_guard lock(mutex_);
  for (const auto& pending : pending_)
    if (pending->cancellable) g_cancellable_cancel(pending->cancellable.get());
}

void Bus::on_closed_cb(GDBusConnection*, gboolean, GError*, gpointer self) {
  static_cast<Bus*>(self)->disconnect_on_bus();
}

void Bus::on_signal_cb(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* signal,
                       GVariant* params, gpointer self) {
  static_cast<Bus*>(self)->on_signal(sender, path, iface, signal, params);
}

// Each branch checks the type of the arguments first, because `g_variant_get` requires a matching
// format; a signal of another shape changes nothing in the cache.
void Bus::on_signal(const char*, const char* path, const char* iface, const char* signal, GVariant* params) {
  const std::string_view name(signal);
  if (name == "InterfacesAdded" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
    const char* object = nullptr;
    GVariant* ifaces = nullptr;
    // "&" borrows a string that lives as long as `params`, while "@" hands out a new reference
    // that has to be released.
    g_variant_get(params, "(&o@a{sa{sv}})", &object, &ifaces);
    cache_.interfaces_added(object, ifaces);
    g_variant_unref(ifaces);
  } else if (name == "InterfacesRemoved" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oas)"))) {
    const char* object = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(&o@as)", &object, &names);
    cache_.interfaces_removed(object, names);
    g_variant_unref(names);
  } else if (name == "PropertiesChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) {
    const char* changed_iface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(params, "(&s@a{sv}@as)", &changed_iface, &changed, &invalidated);
    cache_.properties_changed(path, changed_iface, changed, invalidated);
    g_variant_unref(changed);
    g_variant_unref(invalidated);
  } else if (name == "NameOwnerChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
    const char* bus_name = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &bus_name, nullptr, &new_owner);
    // An empty new owner means that the name was given up: the arguments ("org.bluez", ":1.5", "")
    // clear the cache, while ("org.bluez", "", ":1.9") report the service as appeared.
    if (std::string_view(bus_name) == texts::kBusName && *new_owner == '\0') {
      cache_.clear();  // the daemon went away, and everything it told us with it
      cache_.note_adapter_change(AdapterChange::kServiceVanished);
    } else if (std::string_view(bus_name) == texts::kBusName) {
      // Its objects come with its own signals, or with the next GetManagedObjects of who waits.
      cache_.note_adapter_change(AdapterChange::kServiceAppeared);
    }
  }
  (void)iface;
  // Comes after the cache has taken the change, so the checks see the new state.
  check_waiters();
}

// Works on a copy of the list, so the checks and completions run without the mutex and a wait may
// be added or cancelled meanwhile.
void Bus::check_waiters() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters = waiters_;
  }
  for (const auto& waiter : waiters) {
    auto answer = waiter->check();
    if (!answer) continue;
    {
      std::lock_guard lock(mutex_);
      // Whoever takes the waiter out of the list answers it. One that is no longer there was
      // already answered by a cancel.
      auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
      if (it == waiters_.end()) continue;  // cancelled meanwhile
      waiters_.erase(it);
    }
    waiter->done->complete(std::move(*answer));
  }
}

// Parks the caller until `check`, run on the bus thread after signals and replies, gives a Status.
// There is no time limit here; cancelling ends the wait with a text that names `what`.
awaitable<Status> Bus::wait_until(std::function<std::optional<Status>()> check, std::string what) {
  // g++ 12 may destroy a temporary of a co_await expression twice: the initiation is a local.
  auto initiation = [this, check = std::move(check), what = std::move(what)](auto handler) mutable {
    auto self = shared_from_this();
    auto waiter = std::make_shared<Waiter>();
    waiter->check = std::move(check);
    waiter->done = Completion<Status>::create(std::move(handler));
    // Hooked before the waiter is listed: from then on the bus thread may answer it.
    waiter->done->on_cancel([weak_bus = std::weak_ptr<Bus>(self), weak = std::weak_ptr<Waiter>(waiter),
                             what](Completion<Status>& done) {
      auto bus = weak_bus.lock();
      auto w = weak.lock();
      if (!bus || !w) return;
      {
        std::lock_guard lock(bus->mutex_);
        auto it = std::find(bus->waiters_.begin(), bus->waiters_.end(), w);
        if (it == bus->waiters_.end()) return;
        bus->waiters_.erase(it);
      }
      done.complete(fail(fill_text(texts::kCancelled, {what})));
    });
    bool closed = false;
    {
      // Tested and listed under one lock, so `close()` either finds this waiter or is seen here.
      std::lock_guard lock(mutex_);
      closed = closed_;
      if (!closed) waiters_.push_back(waiter);
    }
    if (closed) {
      waiter->done->complete(fail(bus_closed_error()));
      return;
    }
    // The condition may hold already, and then no signal need follow, so it is checked once right
    // away. The weak handle keeps this queued check from prolonging the life of the bus.
    run_on_bus([weak_bus = std::weak_ptr<Bus>(self)] {
      if (auto bus = weak_bus.lock()) bus->check_waiters();
    });
  };
  auto self = shared_from_this();  // keeps the bus while the wait is parked
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(std::move(initiation),
                                                                                         asio::use_awaitable);
}

awaitable<Result<Variant>> Bus::call(std::string path, std::string iface, std::string method, Variant args,
                                     std::string reply_type, int timeout_ms) {
  return call_hooked(std::move(path), std::move(iface), std::move(method), std::move(args), std::move(reply_type),
                     timeout_ms, nullptr, nullptr);
}

// Lists the call, or answers it with the closed-bus error and returns false, in which case the
// caller must not send it.
bool Bus::register_call(const std::shared_ptr<PendingCall>& call) {
  call->bus = weak_from_this();
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      pending_.insert(call);
      return true;
    }
  }
  call->answer(fail(bus_closed_error()));
  return false;
}

// Takes the call off the list under the lock and answers it outside. If `close()` was faster, its
// answer stands and this one is dropped.
void Bus::finish_call(const std::shared_ptr<PendingCall>& call, Result<Variant> result) {
  {
    std::lock_guard lock(mutex_);
    pending_.erase(call);
  }
  call->answer(std::move(result));
}

// Registers the call, sends it from the bus thread and completes the caller from the reply
// callback. GLib checks the reply against `reply_type` and reports a mismatch as an error; an
// empty string accepts any type. A timeout of -1 is GLib's default.
awaitable<Result<Variant>> Bus::call_hooked(std::string path, std::string iface, std::string method, Variant args,
                                            std::string reply_type, int timeout_ms,
                                            std::function<void(GVariant*)> on_bus_reply,
                                            std::shared_ptr<bool> no_daemon) {
  auto self = shared_from_this();
  auto initiation = [&](auto handler) {
        auto pending = std::make_shared<PendingCall>();
        pending->method = method;
        pending->cancellable = std::shared_ptr<GCancellable>(g_cancellable_new(), g_object_unref);
        pending->on_bus_reply = std::move(on_bus_reply);
        pending->no_daemon = no_daemon;
        pending->done = Completion<Result<Variant>>::create(std::move(handler));
        // Hooked before the call is registered: from then on close() may answer it. The daemon's
        // answer to the cancelled call ends it.
        pending->done->on_cancel([cancellable = pending->cancellable](auto&) { g_cancellable_cancel(cancellable.get()); });
        if (!self->register_call(pending)) return;
        // The arguments are copied, because `close()` may answer the call and let the coroutine's
        // frame go before this runs.
        self->run_on_bus([self, pending, path, iface, method, args, reply_type, timeout_ms] {
          if (pending->answered()) return;  // by close()
          // There is no connection before the first `list_adapters()`, nor after one was lost
          // until the next listing.
          if (!self->connection_) {
            self->finish_call(pending, fail(bus_closed_error()));
            return;
          }
          // The callback takes one plain pointer, so a shared handle is boxed for it. GLib calls
          // back once, also for a cancelled call, and `owned` frees the box on every path.
          auto* box = new std::shared_ptr<PendingCall>(pending);
          g_dbus_connection_call(
              self->connection_, "org.bluez", path.c_str(), iface.c_str(), method.c_str(), args.get(),
              reply_type.empty() ? nullptr : G_VARIANT_TYPE(reply_type.c_str()), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
              pending->cancellable.get(),
              [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<PendingCall>> owned(static_cast<std::shared_ptr<PendingCall>*>(data));
                auto call = *owned;
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                auto bus = call->bus.lock();
                if (!bus || call->answered()) {  // by close()
                  if (reply) g_variant_unref(reply);
                  if (error) g_error_free(error);
                  return;
                }
                if (!reply) {
                  // A cancel is a local GLib error, so its text is replaced by ours with the
                  // method's name. Errors from the daemon keep their own words.
                  Error failure = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                                      ? Error{ErrorKind::kGeneral, fill_text(texts::kCancelled, {call->method})}
                                      : bus_error(error);
                  // Written before the call is finished, so the coroutine finds it set when it
                  // resumes.
                  if (call->no_daemon) *call->no_daemon = no_daemon_error(error);
                  g_error_free(error);
                  bus->finish_call(call, fail(std::move(failure)));
                  return;
                }
                // The order matters: the hook brings the cache up to date, the waiters are checked
                // against it, and then the caller resumes.
                if (call->on_bus_reply) call->on_bus_reply(reply);
                bus->check_waiters();
                bus->finish_call(call, Variant::take(reply));
              },
              box);
        });
      };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Variant>)>(
      std::move(initiation), asio::use_awaitable);
}

// A missing bus or daemon is a normal result here, an empty list with the reason as text. Other
// errors of GetManagedObjects are returned as failures.
awaitable<Result<AdapterListing>> Bus::list_adapters() {
  auto self = shared_from_this();
  auto connect = [this](auto handler) {
    auto pending = std::make_shared<PendingCall>();
    pending->method = "connect";
    pending->done = Completion<Result<Variant>>::create(std::move(handler));
    if (!register_call(pending)) return;
    // Connecting is registered like a call, so `close()` can answer it too. Success carries an
    // empty Variant, as there is no reply to hand over.
    run_on_bus([self = shared_from_this(), pending] {
      if (pending->answered()) return;  // by close()
      auto connected = self->connect_on_bus();
      self->finish_call(pending, connected ? Result<Variant>(Variant()) : fail(std::move(connected).error()));
    });
  };
  auto connected = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Variant>)>(
      std::move(connect), asio::use_awaitable);
  if (!connected) co_return AdapterListing{{}, fill_text(texts::kNoSystemBus, {connected.error().text})};

  auto no_daemon = std::make_shared<bool>(false);
  // Replaces the whole cache on the bus thread, in order with the signals. The raw `this` holds
  // because the reply callback locks the bus before it runs the hook.
  std::function<void(GVariant*)> hook = [this](GVariant* managed) { cache_.replace(managed); };
  std::string root = "/", iface = kObjectManagerIface, method = "GetManagedObjects", type = "(a{oa{sa{sv}}})";
  auto reply = co_await call_hooked(std::move(root), std::move(iface), std::move(method), Variant(), std::move(type), -1,
                                    std::move(hook), no_daemon);
  if (!reply) {
    if (*no_daemon) co_return AdapterListing{{}, fill_text(texts::kNoDaemon, {reply.error().text})};
    co_return fail(std::move(reply).error());
  }
  co_return AdapterListing{cache_.adapters(), {}};
}

}  // namespace collector::ble::central::bluez
