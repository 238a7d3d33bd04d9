/*
 * Implements the central, adapter, scan session and peripheral interfaces on top of the BlueZ
 * daemon. State such as names, power and connection is read from the bus object's cache, while
 * actions are awaited method calls to the daemon. A peripheral is connected first, then
 * discovered, and the object paths found become the handles for writing and subscribing. Adapter
 * objects are made anew for each listing; what must outlast them, the peripherals with their
 * discovered characteristics, sits in one shared cache, and scan sessions of an adapter share one
 * counted discovery.
 */
#include "ble/central/bluez/bluez_central.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ble/central/bluez/bus.h"
#include "ble/central/bluez/texts.h"
#include "common/text.h"

namespace collector::ble::central::bluez {
namespace {


// A missing property and one of another type both give an empty string. The type test is needed
// because the GLib getter may only be used on a string. The text is copied, so it outlives the
// variant.
std::string string_value(const std::optional<Variant>& v) {
  if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(v->get(), nullptr);
}

bool bool_value(const std::optional<Variant>& v) {
  return v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v->get());
}

// Maps the daemon's flag names to bits; names not listed here are ignored, and a missing or
// mistyped property gives no bits.
std::uint32_t flags_of(const std::optional<Variant>& v) {
  std::uint32_t flags = 0;
  if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_STRING_ARRAY)) return flags;
  GVariantIter it;
  g_variant_iter_init(&it, v->get());
  const char* flag = nullptr;
  // The "&s" format borrows each string from the array, so nothing is freed and the pointer must
  // not outlive the variant.
  while (g_variant_iter_next(&it, "&s", &flag)) {
    const std::string_view f(flag);
    if (f == "read") flags |= kCharRead;
    if (f == "write") flags |= kCharWrite;
    if (f == "write-without-response") flags |= kCharWriteWithoutResponse;
    if (f == "notify") flags |= kCharNotify;
    if (f == "indicate") flags |= kCharIndicate;
  }
  return flags;
}


// One device under one adapter. It holds no connection state of its own; the only thing it
// remembers is the result of the last successful discovery, guarded by the mutex.
class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<Bus> bus, std::string adapter, PeripheralId id)
      : bus_(std::move(bus)), adapter_(std::move(adapter)), id_(id) {}

  PeripheralId id() const override { return id_; }

  awaitable<Result<PeripheralProperties>> properties() override {
    auto device = device_path();
    if (!device) co_return fail(std::move(device).error());
    PeripheralProperties props;
    // Name and signal strength are optional: a device that lacks either still gives a success,
    // with that field left at its default. Only an unknown device is an error.
    if (auto name = bus_->cache().property(*device, kDeviceIface, "Name");
        name && g_variant_is_of_type(name->get(), G_VARIANT_TYPE_STRING))
      props.local_name = g_variant_get_string(name->get(), nullptr);
    if (auto rssi = bus_->cache().property(*device, kDeviceIface, "RSSI");
        rssi && g_variant_is_of_type(rssi->get(), G_VARIANT_TYPE_INT16))
      props.rssi = g_variant_get_int16(rssi->get());
    co_return props;
  }

  awaitable<Result<bool>> is_connected() override {
    auto device = device_path();
    if (!device) co_return fail(std::move(device).error());
    co_return bus_->cache().device_connected(*device);
  }

  awaitable<Status> connect() override {
    auto device = device_path();
    if (!device) co_return fail(std::move(device).error());
    // A device that is connected already needs no call to the daemon.
    if (bus_->cache().device_connected(*device)) co_return Status{};
    // No time-out of our own: the link bounds the connect and cancels it.
    auto reply = co_await bus_->call(*device, kDeviceIface, "Connect", Variant(), "()", G_MAXINT);
    if (!reply) co_return fail(std::move(reply).error());
    co_return Status{};
  }

  awaitable<Status> disconnect() override {
    auto device = device_path();
    if (!device) co_return fail(std::move(device).error());
    // Notifications are ended on this path too, since a link that dropped by itself may leave
    // streams with readers waiting on them.
    if (!bus_->cache().device_connected(*device)) {
      bus_->cache().end_notifications(*device);
      co_return Status{};
    }
    auto reply = co_await bus_->call(*device, kDeviceIface, "Disconnect", Variant(), "()");
    // Done whatever the daemon answered, and before the error is looked at, so a failed call does
    // not skip it.
    bus_->cache().end_notifications(*device);
    // A device that was no longer connected when the call arrived is in the state the caller asked
    // for, so this counts as success.
    if (!reply && reply.error().kind != ErrorKind::kNotConnected) co_return fail(std::move(reply).error());
    co_return Status{};
  }

  awaitable<Status> discover_services() override {
    auto device = device_path();
    if (!device) co_return fail(std::move(device).error());
    if (!bus_->cache().device_connected(*device)) co_return fail(ErrorKind::kNotConnected, std::string(texts::kNotConnected));
    // The daemon discovers on connecting; its GATT objects are complete once ServicesResolved.
    auto bus = bus_;
    const std::string path = *device;
    // An empty result means keep waiting, a status ends the wait. A lost device or connection is
    // tested first, so that a drop during discovery ends the wait with an error. The bus and path
    // are captured by value, so the check does not depend on this object.
    std::function<std::optional<Status>()> check = [bus, path]() -> std::optional<Status> {
      if (!bus->cache().has_interface(path, kDeviceIface) || !bus->cache().device_connected(path))
        return fail(ErrorKind::kNotConnected, std::string(texts::kConnectionAborted));
      if (bool_value(bus->cache().property(path, kDeviceIface, "ServicesResolved"))) return Status{};
      return std::nullopt;
    };
    std::string what = "discover_services";
    auto resolved = co_await bus_->wait_until(std::move(check), std::move(what));
    // After a failed wait the characteristics of an earlier discovery stay as they were.
    if (!resolved) co_return resolved;

    std::vector<Characteristic> found;
    for (const auto& service : bus_->cache().objects_under(path, kServiceIface)) {
      auto service_uuid = Uuid::parse(string_value(bus_->cache().property(service, kServiceIface, "UUID")));
      // An object whose UUID is missing or malformed is left out, and a service takes its
      // characteristics with it; the rest of the discovery still counts.
      if (!service_uuid) continue;
      for (const auto& c : bus_->cache().objects_under(service, kCharIface)) {
        auto uuid = Uuid::parse(string_value(bus_->cache().property(c, kCharIface, "UUID")));
        if (!uuid) continue;
        // The characteristic's object path is stored as its handle, which later calls use as their
        // target.
        found.push_back(Characteristic{*uuid, *service_uuid, flags_of(bus_->cache().property(c, kCharIface, "Flags")), c});
      }
    }
    // The list is built without the lock and swapped in whole, so a reader sees the old list or
    // the new one. No co_await follows, so the mutex is not held across a suspension.
    std::lock_guard lock(mutex_);
    characteristics_ = std::move(found);
    co_return Status{};
  }

  std::vector<Characteristic> characteristics() const override {
    // The caller gets a copy, which a later discovery cannot change under it.
    std::lock_guard lock(mutex_);
    return characteristics_;
  }

  awaitable<Status> write(const Characteristic& characteristic, std::span<const std::uint8_t> value,
                          WriteType type) override {
    // GLib copies the bytes into the variant, so the caller's buffer is not needed once this line
    // has run.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // "request" makes the daemon use a write that the device acknowledges, "command" one without a
    // response.
    g_variant_builder_add(&options, "{sv}", "type",
                          g_variant_new_string(type == WriteType::kWithResponse ? "request" : "command"));
    // The "@ay" takes over the finished byte array and "a{sv}" consumes the builder, so neither is
    // released separately.
    const Variant args = Variant::adopt(g_variant_new("(@aya{sv})", bytes, &options));
    co_return co_await characteristic_call(characteristic.handle, "WriteValue", args);
  }

  awaitable<Status> subscribe(const Characteristic& characteristic) override {
    auto started = co_await characteristic_call(characteristic.handle, "StartNotify", Variant());
    // The daemon keeps our subscription over a reconnect and says so when asked again.
    if (!started && started.error().kind == ErrorKind::kInProgress) co_return Status{};
    co_return started;
  }

  awaitable<Status> unsubscribe(const Characteristic& characteristic) override {
    co_return co_await characteristic_call(characteristic.handle, "StopNotify", Variant());
  }

  awaitable<Result<NotificationStream>> notifications() override {
    auto device = device_path();
    if (!device) co_return fail(std::move(device).error());
    // Asks only that the device is known, not that it is connected or subscribed, so a stream can
    // be opened before notifications are switched on and miss none of the first ones.
    co_return bus_->cache().open_notifications(*device);
  }

 private:
  // The device's object path, looked up by its address in the cache: a path is never built from
  // an id that came from outside.
  Result<std::string> device_path() const {
    auto path = bus_->cache().device_path(adapter_, id_);
    if (!path) return fail(fill_text(texts::kPeripheralUnknown, {id_.text()}));
    return *path;
  }

  // One call on a characteristic of this device, on a connected link.
  awaitable<Status> characteristic_call(std::string handle, std::string method, Variant args) {
    auto checked = usable_characteristic(handle);
    if (!checked) co_return checked;
    auto reply = co_await bus_->call(std::move(handle), kCharIface, std::move(method), std::move(args), "()");
    if (!reply) co_return fail(std::move(reply).error());
    co_return Status{};
  }

  // A characteristic of this device (from our own discovery) on a connected link.
  Status usable_characteristic(const std::string& handle) const {
    auto device = device_path();
    if (!device) return fail(std::move(device).error());
    // The handle must be the device's path, a slash and at least one more character. Without the
    // slash test, a handle below ".../dev_AB" would pass for the device ".../dev_A". This is a
    // test of the path alone; the discovered list is not searched.
    if (handle.size() <= device->size() + 1 || handle.compare(0, device->size(), *device) != 0 ||
        handle[device->size()] != '/')
      return fail(fill_text(texts::kCharacteristicUnknown, {handle}));
    if (!bus_->cache().device_connected(*device)) return fail(ErrorKind::kNotConnected, std::string(texts::kNotConnected));
    return {};
  }

  std::shared_ptr<Bus> bus_;
  std::string adapter_;
  PeripheralId id_;
  // Mutable so that the const reader of the list can lock it.
  mutable std::mutex mutex_;
  std::vector<Characteristic> characteristics_;
};

// One peripheral object per device address for as long as its adapter stays: what a discovery
// found stays with it, so the next exchange with the same counter skips discovery. An adapter that
// comes back (re-plugged, or the daemon restarted) starts afresh: its attribute objects are new,
// and a write to a characteristic found before would reach nothing.
class PeripheralCache {
 public:
  std::shared_ptr<BluezPeripheral> get(const std::shared_ptr<Bus>& bus, const std::string& adapter,
                                       const PeripheralId& id) {
    // Read before the lock is taken, so the cache's own work is not done while this mutex is held.
    const std::uint64_t incarnation = bus->cache().adapter_incarnation(adapter);
    std::lock_guard lock(mutex_);
    // Creates an empty slot on first use, which the next test then fills.
    auto& slot = peripherals_[{adapter, id}];
    // If the adapter was stored under incarnation 1 and now reports 2, the slot gets a new
    // peripheral without characteristics, and discovery has to run again. Whoever still holds the
    // old object keeps it alive, but later lookups no longer return it.
    if (!slot.peripheral || slot.incarnation != incarnation)
      slot = Slot{incarnation, std::make_shared<BluezPeripheral>(bus, adapter, id)};
    return slot.peripheral;
  }

 private:
  struct Slot {
    std::uint64_t incarnation = 0;
    std::shared_ptr<BluezPeripheral> peripheral;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, PeripheralId>, Slot> peripherals_;
};

// One share in an adapter's discovery. It is constructed after start_scan has counted it in, and
// it must be counted out exactly once, by stop or by the destructor.
class BluezScanSession final : public ScanSession {
 public:
  BluezScanSession(std::shared_ptr<Bus> bus, std::string adapter, std::shared_ptr<Bus::Discovery> discovery,
                   asio::any_io_executor executor)
      : bus_(std::move(bus)), adapter_(std::move(adapter)), discovery_(std::move(discovery)),
        executor_(std::move(executor)) {}

  ~BluezScanSession() override {
    // A destructor cannot wait, so the closing runs by itself on the stored executor and its
    // result is dropped. It is a static function with its own copies because this object is gone
    // by the time it runs.
    if (open_) asio::co_spawn(executor_, close(bus_, adapter_, discovery_), asio::detached);
  }

  awaitable<Status> stop() override {
    if (!open_) co_return Status{};
    // Cleared before the first suspension, so that a second stop, or the destructor while this one
    // is waiting, does not count the session out again. It stays cleared even when closing fails.
    open_ = false;
    co_return co_await close(bus_, adapter_, discovery_);
  }

  // A powered-off adapter forgets its discovery clients and their filters: both are set again.
  awaitable<Status> resume() override {
    if (!open_) co_return Status{};
    try {
      // Held over both daemon calls, so a resume cannot interleave with another session's start or
      // stop. Waiting for the mutex can throw, which is turned into an error status below.
      auto guard = co_await discovery_->mutex.lock();
      co_return co_await start_discovery(*bus_, adapter_, discovery_->filter);
    } catch (const std::system_error&) {
      co_return fail(fill_text(texts::kCancelled, {"resume_scan"}));
    }
  }

  // SetDiscoveryFilter, then StartDiscovery; discovery that runs already is success.
  static awaitable<Status> start_discovery(Bus& bus, const std::string& adapter, const Variant& filter) {
    // The filter goes first so that discovery starts with it in force; if it is refused, discovery
    // is not started.
    auto filtered = co_await bus.call(adapter, kAdapterIface, "SetDiscoveryFilter", filter, "()");
    if (!filtered) co_return fail(std::move(filtered).error());
    auto started = co_await bus.call(adapter, kAdapterIface, "StartDiscovery", Variant(), "()");
    if (!started && started.error().kind != ErrorKind::kInProgress) co_return fail(std::move(started).error());
    co_return Status{};
  }

  // Counts the session out; the last one stops the adapter's discovery.
  static awaitable<Status> close(std::shared_ptr<Bus> bus, std::string adapter,
                                 std::shared_ptr<Bus::Discovery> discovery) {
    try {
      auto guard = co_await discovery->mutex.lock();
      // From 2 sessions the count goes to 1 and the discovery runs on; from 1 it goes to 0 and the
      // stop follows. The first test keeps a count of 0 from wrapping round.
      if (discovery->sessions > 0 && --discovery->sessions > 0) co_return Status{};
      // The daemon forgot this discovery with the adapter (or with itself): a stop now would end
      // the discovery of whoever started one since.
      if (!bus->cache().discovery_is_current(adapter, discovery)) co_return Status{};
      // The mutex is still held here, so a scan that starts meanwhile waits, finds no sessions,
      // and starts discovery after this stop instead of being ended by it.
      auto reply = co_await bus->call(adapter, kAdapterIface, "StopDiscovery", Variant(), "()");
      if (!reply) co_return fail(std::move(reply).error());
      co_return Status{};
    } catch (const std::system_error&) {
      co_return fail(fill_text(texts::kCancelled, {"stop_scan"}));
    }
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string adapter_;
  std::shared_ptr<Bus::Discovery> discovery_;
  asio::any_io_executor executor_;
  // True until the session has been counted out or its closing is under way.
  bool open_ = true;
};

// A light handle on an adapter's object path. It can outlive the adapter, so most operations first
// ask the cache whether the interface is still there.
class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<Bus> bus, std::string path, std::shared_ptr<PeripheralCache> peripherals)
      : bus_(std::move(bus)), path_(std::move(path)), peripherals_(std::move(peripherals)) {}

  awaitable<Result<std::string>> description() override {
    if (!bus_->cache().has_interface(path_, kAdapterIface)) co_return fail(fill_text(texts::kAdapterGone, {path_}));
    // "/org/bluez/hci0" gives "hci0". Without a slash, rfind's npos plus one is 0 and the whole
    // path is kept.
    const std::string name = path_.substr(path_.rfind('/') + 1);
    std::string address = string_value(bus_->cache().property(path_, kAdapterIface, "Address"));
    std::string alias = string_value(bus_->cache().property(path_, kAdapterIface, "Alias"));
    if (alias.empty()) alias = string_value(bus_->cache().property(path_, kAdapterIface, "Name"));
    co_return fill_text(texts::kAdapterDescription, {name, address, alias});
  }

  awaitable<Result<AdapterPower>> power() override {
    if (!bus_->cache().has_interface(path_, kAdapterIface)) co_return fail(fill_text(texts::kAdapterGone, {path_}));
    auto powered = bus_->cache().property(path_, kAdapterIface, "Powered");
    // A missing value is reported as unknown, so it is not mistaken for an adapter that is
    // switched off.
    if (!powered || !g_variant_is_of_type(powered->get(), G_VARIANT_TYPE_BOOLEAN)) co_return AdapterPower::kUnknown;
    co_return bool_value(powered) ? AdapterPower::kPoweredOn : AdapterPower::kPoweredOff;
  }

  awaitable<Result<std::unique_ptr<ScanSession>>> start_scan(const ScanFilter& filter) override {
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&dict, "{sv}", "Transport", g_variant_new_string("le"));
    // Every advertisement, not only the first of each device: the counters' lap counts live there.
    g_variant_builder_add(&dict, "{sv}", "DuplicateData", g_variant_new_boolean(TRUE));
    // With no services given the key is left out, and the daemon does not filter by UUID.
    if (!filter.services.empty()) {
      GVariantBuilder uuids;
      g_variant_builder_init(&uuids, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& uuid : filter.services) g_variant_builder_add(&uuids, "s", uuid.text().c_str());
      g_variant_builder_add(&dict, "{sv}", "UUIDs", g_variant_builder_end(&uuids));
    }
    const Variant filter_args = Variant::adopt(g_variant_new("(a{sv})", &dict));
    // The sessions of this adapter share this object, with its mutex, count and filter.
    auto discovery = bus_->cache().discovery(path_);
    // Kept for the session's destructor, which needs somewhere to run its closing.
    auto executor = co_await asio::this_coro::executor;
    try {
      auto guard = co_await discovery->mutex.lock();
      // Only the first session talks to the daemon; later ones join the running discovery under
      // the first one's filter. If the start fails the count is still 0, so the next attempt
      // starts from the beginning.
      if (discovery->sessions == 0) {
        auto started = co_await BluezScanSession::start_discovery(*bus_, path_, filter_args);
        if (!started) co_return fail(std::move(started).error());
        // Stored after success, for resume to send again.
        discovery->filter = filter_args;
      }
      // Counted while the mutex is held, so a closing session cannot see 0 in between and stop the
      // discovery.
      ++discovery->sessions;
    } catch (const std::system_error&) {
      co_return fail(fill_text(texts::kCancelled, {"start_scan"}));
    }
    co_return std::unique_ptr<ScanSession>(std::make_unique<BluezScanSession>(bus_, path_, discovery, executor));
  }

  awaitable<Result<EventStream>> events() override { co_return bus_->cache().open_events(path_); }

  awaitable<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    if (!bus_->cache().has_interface(path_, kAdapterIface)) co_return fail(fill_text(texts::kAdapterGone, {path_}));
    std::vector<std::shared_ptr<Peripheral>> out;
    // Going through the shared cache gives the same object for the same device at each listing,
    // with its characteristics intact.
    for (const auto& [path, id] : bus_->cache().devices_of(path_)) out.push_back(peripherals_->get(bus_, path_, id));
    co_return out;
  }

  awaitable<Result<std::shared_ptr<Peripheral>>> peripheral(const PeripheralId& id) override {
    // Checked before the cache is touched, so an unknown id does not leave an entry behind.
    if (!bus_->cache().device_path(path_, id)) co_return fail(fill_text(texts::kPeripheralUnknown, {id.text()}));
    co_return std::shared_ptr<Peripheral>(peripherals_->get(bus_, path_, id));
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
  std::shared_ptr<PeripheralCache> peripherals_;
};

// The root object: it owns the connection to the bus and the peripheral cache, and hands shares of
// both to the adapters, which therefore stay usable objects after it is gone.
class BluezCentral final : public Central {
 public:
  BluezCentral() : bus_(Bus::create()) {}
  // Whatever is still waiting on the daemon is answered now, while the callers' executors exist.
  ~BluezCentral() override { close(); }
  // Runs again from the destructor after an explicit close, so each step must bear being repeated.
  void close() override {
    bus_->close();
    bus_->cache().end_adapter_changes();
  }

  awaitable<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    auto listing = co_await bus_->list_adapters();
    if (!listing) co_return fail(std::move(listing).error());
    {
      // The block ends the lock before the adapters are built. A failed listing returns earlier
      // and leaves the former reason in place.
      std::lock_guard lock(mutex_);
      empty_reason_ = listing->empty_reason;
    }
    std::vector<std::shared_ptr<Adapter>> out;
    for (const auto& path : listing->paths) out.push_back(std::make_shared<BluezAdapter>(bus_, path, peripherals_));
    co_return out;
  }

  std::string empty_list_reason() const override {
    // The reason belongs to the last successful listing and is empty before the first one.
    std::lock_guard lock(mutex_);
    return empty_reason_;
  }

  AdapterChangeStream adapter_changes() override { return bus_->cache().open_adapter_changes(); }

 private:
  std::shared_ptr<Bus> bus_;
  std::shared_ptr<PeripheralCache> peripherals_ = std::make_shared<PeripheralCache>();
  mutable std::mutex mutex_;
  std::string empty_reason_;
};

}  // namespace

std::shared_ptr<Central> open_bluez_central() { return std::make_shared<BluezCentral>(); }

}  // namespace collector::ble::central::bluez
