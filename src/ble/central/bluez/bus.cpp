#include "ble/central/bluez/bus.h"

#include <algorithm>
#include <cctype>
#include <future>

#include "ble/central/bluez/texts.h"
#include "ble/texts.h"

namespace collector::ble::central::bluez {
namespace {

using ble::texts::fill_text;

constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";

bool starts_below(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

std::string string_of(const Variant& v) {
  if (!v || (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) &&
             !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return {};
  return g_variant_get_string(v.get(), nullptr);
}

Bytes bytes_of(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) return {};
  gsize n = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(v, &n, 1));
  return Bytes(p, p + n);
}

// The value inside a variant of a dictionary ("v" of a{qv} or a{sv}), unwrapped.
Bytes bytes_in_variant(GVariant* boxed) {
  GVariant* inner = g_variant_is_of_type(boxed, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(boxed) : g_variant_ref(boxed);
  Bytes out = bytes_of(inner);
  g_variant_unref(inner);
  return out;
}

std::vector<ManufacturerEntry> manufacturer_entries(const Variant& v) {
  std::vector<ManufacturerEntry> out;
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{qv}"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  guint16 company = 0;
  GVariant* data = nullptr;
  while (g_variant_iter_next(&it, "{q@v}", &company, &data)) {
    out.push_back(ManufacturerEntry{company, bytes_in_variant(data)});
    g_variant_unref(data);
  }
  return out;
}

std::vector<ServiceDataEntry> service_entries(const Variant& v) {
  std::vector<ServiceDataEntry> out;
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{sv}"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  const char* uuid = nullptr;
  GVariant* data = nullptr;
  while (g_variant_iter_next(&it, "{&s@v}", &uuid, &data)) {
    if (auto parsed = Uuid::parse(uuid)) out.push_back(ServiceDataEntry{*parsed, bytes_in_variant(data)});
    g_variant_unref(data);
  }
  return out;
}

std::vector<Uuid> uuid_list(const Variant& v) {
  std::vector<Uuid> out;
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING_ARRAY)) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  const char* text = nullptr;
  while (g_variant_iter_next(&it, "&s", &text))
    if (auto parsed = Uuid::parse(text)) out.push_back(*parsed);
  return out;
}

bool is_true(const Variant& v) {
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v.get());
}

// Reads an a{sv} into `props` (replacing the values named there).
void merge_properties(Properties& props, GVariant* dict) {
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &name, &value)) props[name] = Variant::take(value);
}

Interfaces interfaces_of(GVariant* dict) {  // a{sa{sv}}
  Interfaces out;
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const char* iface = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&it, "{&s@a{sv}}", &iface, &props)) {
    merge_properties(out[iface], props);
    g_variant_unref(props);
  }
  return out;
}

CentralEvent event_of(CentralEvent::Kind kind, const PeripheralId& id = {}) {
  CentralEvent event;
  event.kind = kind;
  event.peripheral = id;
  return event;
}

bool no_daemon_error(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

std::string error_text(const GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) {
    char* name = g_dbus_error_get_remote_error(error);
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = std::string(name ? name : "") + ": " + copy->message;
    g_error_free(copy);
    g_free(name);
    return text;
  }
  return error->message;
}

struct Bus::PendingCall {
  // Weak: GLib may still hand back a call that close() answered after the bus is gone.
  std::weak_ptr<Bus> bus;
  std::string method;
  std::shared_ptr<GCancellable> cancellable;
  std::function<void(GVariant*)> on_bus_reply;  // runs on the bus thread before the answer goes back
  std::shared_ptr<bool> no_daemon;               // set when the call failed because nobody owns org.bluez
  // Answered by the reply, by close(), or at once when the bus is closed; the first wins.
  std::shared_ptr<Completion<Result<Variant>>> done;

  bool answered() const { return done->done(); }
  void answer(Result<Variant> result) { done->complete(std::move(result)); }
};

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
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  });
}

Bus::~Bus() {
  run_on_bus([this] {
    disconnect_on_bus();
    g_main_loop_quit(loop_);
  });
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the last handle went on the bus thread itself; the loop ends on its own
  else
    thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Bus::close() {
  auto end_everything = [this] {
    disconnect_on_bus();
    std::set<std::shared_ptr<PendingCall>> calls;
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      calls.swap(pending_);
      waiters.swap(waiters_);
    }
    for (const auto& call : calls) call->answer(fail(std::string(texts::kBusClosed)));
    for (const auto& waiter : waiters) waiter->done->complete(fail(std::string(texts::kBusClosed)));
  };
  if (thread_.get_id() == std::this_thread::get_id()) {
    end_everything();
    return;
  }
  std::promise<void> done;
  run_on_bus([&] {
    end_everything();
    done.set_value();
  });
  done.get_future().wait();
}

void Bus::run_on_bus(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Status Bus::connect_on_bus() {
  if (connection_ && !g_dbus_connection_is_closed(connection_)) return {};
  if (connection_) disconnect_on_bus();
  GError* error = nullptr;
  // A private connection of our own: the daemon sees this process as one client, and closing it
  // (or the process ending) ends our discovery there.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    std::string text = error_text(error);
    g_error_free(error);
    return fail(std::move(text));
  }
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection_) {
    std::string text = error_text(error);
    g_error_free(error);
    return fail(std::move(text));
  }
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  closed_handler_ = g_signal_connect(connection_, "closed", G_CALLBACK(on_closed_cb), this);
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection_, "org.bluez", kObjectManagerIface, nullptr,
                                                              nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal_cb,
                                                              this, nullptr));
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection_, "org.bluez", kPropertiesIface,
                                                              "PropertiesChanged", nullptr, nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, on_signal_cb, this, nullptr));
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      "org.bluez", G_DBUS_SIGNAL_FLAGS_NONE, on_signal_cb, this, nullptr));
  return {};
}

void Bus::disconnect_on_bus() {
  if (connection_) {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
    subscriptions_.clear();
    if (closed_handler_) g_signal_handler_disconnect(connection_, closed_handler_);
    closed_handler_ = 0;
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  std::lock_guard lock(mutex_);
  objects_.clear();
  for (auto& [path, stream] : event_streams_) stream.close();
  event_streams_.clear();
  for (auto& [path, stream] : notify_streams_) stream.close();
  notify_streams_.clear();
  discoveries_.clear();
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

void Bus::on_signal(const char*, const char* path, const char* iface, const char* signal, GVariant* params) {
  const std::string_view name(signal);
  if (name == "InterfacesAdded" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
    const char* object = nullptr;
    GVariant* ifaces = nullptr;
    g_variant_get(params, "(&o@a{sa{sv}})", &object, &ifaces);
    on_interfaces_added(object, ifaces);
    g_variant_unref(ifaces);
  } else if (name == "InterfacesRemoved" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oas)"))) {
    const char* object = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(&o@as)", &object, &names);
    on_interfaces_removed(object, names);
    g_variant_unref(names);
  } else if (name == "PropertiesChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) {
    const char* changed_iface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(params, "(&s@a{sv}@as)", &changed_iface, &changed, &invalidated);
    on_properties_changed(path, changed_iface, changed, invalidated);
    g_variant_unref(changed);
    g_variant_unref(invalidated);
  } else if (name == "NameOwnerChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
    const char* bus_name = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &bus_name, nullptr, &new_owner);
    if (std::string_view(bus_name) == texts::kBusName && *new_owner == '\0') {
      // The daemon went away: everything it told us is gone with it.
      std::lock_guard lock(mutex_);
      objects_.clear();
      for (auto& [p, stream] : event_streams_) stream.close();
      event_streams_.clear();
      for (auto& [p, stream] : notify_streams_) stream.close();
      notify_streams_.clear();
      discoveries_.clear();
    }
  }
  (void)iface;
  check_waiters();
}

void Bus::emit_locked(const std::string& adapter, const CentralEvent& event) {
  auto [first, last] = event_streams_.equal_range(adapter);
  for (auto it = first; it != last;) {
    if (!it->second.push(event))
      it = event_streams_.erase(it);
    else
      ++it;
  }
}

void Bus::close_streams_locked(const std::string& prefix) {
  for (auto it = event_streams_.begin(); it != event_streams_.end();) {
    if (it->first == prefix || starts_below(it->first, prefix)) {
      it->second.close();
      it = event_streams_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = notify_streams_.begin(); it != notify_streams_.end();) {
    if (it->first == prefix || starts_below(it->first, prefix)) {
      it->second.close();
      it = notify_streams_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> Bus::device_of_locked(const std::string& path) const {
  std::string candidate = path;
  for (;;) {
    auto found = objects_.find(candidate);
    if (found != objects_.end() && found->second.contains(kDeviceIface)) return candidate;
    const auto slash = candidate.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    candidate.resize(slash);
  }
}

std::optional<PeripheralId> Bus::address_locked(const std::string& device) const {
  auto object = objects_.find(device);
  if (object == objects_.end()) return std::nullopt;
  auto iface = object->second.find(kDeviceIface);
  if (iface == object->second.end()) return std::nullopt;
  auto address = iface->second.find("Address");
  if (address == iface->second.end()) return std::nullopt;
  return PeripheralId::parse(string_of(address->second));
}

std::optional<std::string> Bus::adapter_of_locked(const std::string& device) const {
  auto object = objects_.find(device);
  if (object == objects_.end()) return std::nullopt;
  auto iface = object->second.find(kDeviceIface);
  if (iface == object->second.end()) return std::nullopt;
  auto adapter = iface->second.find("Adapter");
  if (adapter != iface->second.end()) return string_of(adapter->second);
  const auto slash = device.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return device.substr(0, slash);
}

void Bus::device_data_events_locked(const std::string& device, const Properties& props, bool discovered) {
  auto adapter = adapter_of_locked(device);
  auto address = address_locked(device);
  if (!adapter || !address) return;
  CentralEvent event;
  event.peripheral = *address;
  if (discovered) {
    event.kind = CentralEvent::Kind::kDiscovered;
    emit_locked(*adapter, event);
  } else if (props.contains("RSSI") || props.contains("Name")) {
    event.kind = CentralEvent::Kind::kUpdated;
    emit_locked(*adapter, event);
  }
  if (auto it = props.find("ManufacturerData"); it != props.end()) {
    auto data = event_of(CentralEvent::Kind::kManufacturerData, *address);
    data.manufacturer_data = manufacturer_entries(it->second);
    if (!data.manufacturer_data.empty() || !discovered) emit_locked(*adapter, data);
  }
  if (auto it = props.find("ServiceData"); it != props.end()) {
    auto data = event_of(CentralEvent::Kind::kServiceData, *address);
    data.service_data = service_entries(it->second);
    if (!data.service_data.empty() || !discovered) emit_locked(*adapter, data);
  }
  if (auto it = props.find("UUIDs"); it != props.end()) {
    auto data = event_of(CentralEvent::Kind::kServices, *address);
    data.services = uuid_list(it->second);
    if (!data.services.empty() || !discovered) emit_locked(*adapter, data);
  }
  if (!discovered) {
    if (auto it = props.find("Connected"); it != props.end()) {
      const bool connected = is_true(it->second);
      emit_locked(*adapter,
                  event_of(connected ? CentralEvent::Kind::kConnected : CentralEvent::Kind::kDisconnected, *address));
      if (!connected) close_streams_locked(device);
    }
  }
}

void Bus::on_interfaces_added(const std::string& path, GVariant* interfaces) {
  Interfaces added = interfaces_of(interfaces);
  std::lock_guard lock(mutex_);
  auto& object = objects_[path];
  const bool new_device = added.contains(kDeviceIface) && !object.contains(kDeviceIface);
  for (auto& [iface, props] : added)
    for (auto& [name, value] : props) object[iface][name] = value;
  if (added.contains(kDeviceIface)) device_data_events_locked(path, added.at(kDeviceIface), new_device);
}

void Bus::on_interfaces_removed(const std::string& path, GVariant* names) {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  if (object == objects_.end()) return;
  GVariantIter it;
  g_variant_iter_init(&it, names);
  const char* iface = nullptr;
  bool adapter_gone = false, device_gone = false;
  while (g_variant_iter_next(&it, "&s", &iface)) {
    adapter_gone = adapter_gone || std::string_view(iface) == kAdapterIface;
    device_gone = device_gone || std::string_view(iface) == kDeviceIface;
    object->second.erase(iface);
  }
  if (object->second.empty()) objects_.erase(object);
  if (adapter_gone || device_gone) close_streams_locked(path);
}

void Bus::on_properties_changed(const std::string& path, const std::string& iface, GVariant* changed,
                                GVariant* invalidated) {
  Properties props;
  merge_properties(props, changed);
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  if (object == objects_.end()) return;  // announced by InterfacesAdded first, or not ours
  auto& cached = object->second[iface];
  for (auto& [name, value] : props) cached[name] = value;
  GVariantIter it;
  g_variant_iter_init(&it, invalidated);
  const char* name = nullptr;
  while (g_variant_iter_next(&it, "&s", &name)) cached.erase(name);

  if (iface == kAdapterIface) {
    if (auto powered = props.find("Powered"); powered != props.end()) {
      auto event = event_of(CentralEvent::Kind::kStateUpdate);
      event.power = is_true(powered->second) ? AdapterPower::kPoweredOn : AdapterPower::kPoweredOff;
      emit_locked(path, event);
    }
  } else if (iface == kDeviceIface) {
    device_data_events_locked(path, props, false);
  } else if (iface == kCharIface) {
    auto value = props.find("Value");
    auto device = device_of_locked(path);
    if (value == props.end() || !device) return;
    auto uuid_prop = cached.find("UUID");
    auto uuid = uuid_prop == cached.end() ? std::nullopt : Uuid::parse(string_of(uuid_prop->second));
    if (!uuid) return;
    Notification notification{*uuid, bytes_of(value->second.get())};
    auto [first, last] = notify_streams_.equal_range(*device);
    for (auto s = first; s != last;) {
      if (!s->second.push(notification))
        s = notify_streams_.erase(s);
      else
        ++s;
    }
  }
}

void Bus::replace_cache(GVariant* managed) {  // (a{oa{sa{sv}}})
  std::map<std::string, Interfaces> fresh;
  GVariant* dict = g_variant_get_child_value(managed, 0);
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const char* path = nullptr;
  GVariant* ifaces = nullptr;
  while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &ifaces)) {
    fresh[path] = interfaces_of(ifaces);
    g_variant_unref(ifaces);
  }
  g_variant_unref(dict);
  std::lock_guard lock(mutex_);
  objects_ = std::move(fresh);
}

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
      auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
      if (it == waiters_.end()) continue;  // cancelled meanwhile
      waiters_.erase(it);
    }
    waiter->done->complete(std::move(*answer));
  }
}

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
      std::lock_guard lock(mutex_);
      closed = closed_;
      if (!closed) waiters_.push_back(waiter);
    }
    if (closed) {
      waiter->done->complete(fail(std::string(texts::kBusClosed)));
      return;
    }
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

bool Bus::register_call(const std::shared_ptr<PendingCall>& call) {
  call->bus = weak_from_this();
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      pending_.insert(call);
      return true;
    }
  }
  call->answer(fail(std::string(texts::kBusClosed)));
  return false;
}

void Bus::finish_call(const std::shared_ptr<PendingCall>& call, Result<Variant> result) {
  {
    std::lock_guard lock(mutex_);
    pending_.erase(call);
  }
  call->answer(std::move(result));
}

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
        self->run_on_bus([self, pending, path, iface, method, args, reply_type, timeout_ms] {
          if (pending->answered()) return;  // by close()
          if (!self->connection_) {
            self->finish_call(pending, fail(std::string(texts::kBusClosed)));
            return;
          }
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
                  std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                                         ? fill_text(texts::kCancelled, {call->method})
                                         : error_text(error);
                  if (call->no_daemon) *call->no_daemon = no_daemon_error(error);
                  g_error_free(error);
                  bus->finish_call(call, fail(std::move(text)));
                  return;
                }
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

awaitable<Result<AdapterListing>> Bus::list_adapters() {
  auto self = shared_from_this();
  auto connect = [this](auto handler) {
    auto pending = std::make_shared<PendingCall>();
    pending->method = "connect";
    pending->done = Completion<Result<Variant>>::create(std::move(handler));
    if (!register_call(pending)) return;
    run_on_bus([self = shared_from_this(), pending] {
      if (pending->answered()) return;  // by close()
      auto connected = self->connect_on_bus();
      self->finish_call(pending, connected ? Result<Variant>(Variant()) : fail(std::move(connected).error()));
    });
  };
  auto connected = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Variant>)>(
      std::move(connect), asio::use_awaitable);
  if (!connected) co_return AdapterListing{{}, fill_text(texts::kNoSystemBus, {connected.error()})};

  auto no_daemon = std::make_shared<bool>(false);
  std::function<void(GVariant*)> hook = [this](GVariant* managed) { replace_cache(managed); };
  std::string root = "/", iface = kObjectManagerIface, method = "GetManagedObjects", type = "(a{oa{sa{sv}}})";
  auto reply = co_await call_hooked(std::move(root), std::move(iface), std::move(method), Variant(), std::move(type), -1,
                                    std::move(hook), no_daemon);
  if (!reply) {
    if (*no_daemon) co_return AdapterListing{{}, fill_text(texts::kNoDaemon, {reply.error()})};
    co_return fail(std::move(reply).error());
  }
  AdapterListing listing;
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_)
    if (ifaces.contains(kAdapterIface)) listing.paths.push_back(path);
  co_return listing;
}

// ---- The cache ----

std::optional<Variant> Bus::property(const std::string& path, const char* iface, const char* name) const {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  if (object == objects_.end()) return std::nullopt;
  auto props = object->second.find(iface);
  if (props == object->second.end()) return std::nullopt;
  auto value = props->second.find(name);
  if (value == props->second.end()) return std::nullopt;
  return value->second;
}

bool Bus::has_interface(const std::string& path, const char* iface) const {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  return object != objects_.end() && object->second.contains(iface);
}

std::vector<std::string> Bus::objects_under(const std::string& prefix, const char* iface) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_)
    if (starts_below(path, prefix) && ifaces.contains(iface)) out.push_back(path);
  return out;
}

std::vector<std::pair<std::string, PeripheralId>> Bus::devices_of(const std::string& adapter) const {
  std::vector<std::pair<std::string, PeripheralId>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_) {
    if (!ifaces.contains(kDeviceIface)) continue;
    if (adapter_of_locked(path) != adapter) continue;
    if (auto address = address_locked(path)) out.emplace_back(path, *address);
  }
  return out;
}

std::optional<std::string> Bus::device_path(const std::string& adapter, const PeripheralId& address) const {
  for (auto& [path, id] : devices_of(adapter))
    if (id == address) return path;
  return std::nullopt;
}

bool Bus::device_connected(const std::string& device) const {
  auto connected = property(device, kDeviceIface, "Connected");
  return connected && is_true(*connected);
}

// ---- Streams ----

Result<EventStream> Bus::open_events(const std::string& adapter) {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(adapter);
  if (object == objects_.end() || !object->second.contains(kAdapterIface))
    return fail(fill_text(texts::kAdapterGone, {adapter}));
  StreamSource<CentralEvent> source;
  event_streams_.emplace(adapter, source);
  return source.reader();
}

NotificationStream Bus::open_notifications(const std::string& device) {
  std::lock_guard lock(mutex_);
  StreamSource<Notification> source;
  auto reader = source.reader();
  if (objects_.contains(device))
    notify_streams_.emplace(device, source);
  else
    source.close();
  return reader;
}

void Bus::end_notifications(const std::string& device) {
  std::lock_guard lock(mutex_);
  auto [first, last] = notify_streams_.equal_range(device);
  for (auto it = first; it != last; ++it) it->second.close();
  notify_streams_.erase(first, last);
}

std::shared_ptr<Bus::Discovery> Bus::discovery(const std::string& adapter) {
  std::lock_guard lock(mutex_);
  auto& slot = discoveries_[adapter];
  if (!slot) slot = std::make_shared<Discovery>();
  return slot;
}

}  // namespace collector::ble::central::bluez
