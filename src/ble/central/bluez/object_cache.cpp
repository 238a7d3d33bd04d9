/*
 * Mirrors the daemon's objects as path, interface and property, and turns changes to them into
 * stream events. The signals enter through interfaces_added, interfaces_removed and
 * properties_changed, which update the mirror under mutex_ and then push to the streams; replace
 * loads a full listing without sending events. Adapter events are keyed by adapter path and
 * notifications by device path, while adapter changes go to one list without a key. Helpers ending
 * in _locked expect the caller to hold mutex_, and they read the mirror, so a change has to be
 * merged before they run.
 */
#include "ble/central/bluez/object_cache.h"

#include "ble/central/bluez/texts.h"
#include "common/text.h"

namespace collector::ble::central::bluez {
namespace {


// The default empty id serves events about the adapter itself, such as a power change, which
// concern no peripheral.
CentralEvent event_of(CentralEvent::Kind kind, const PeripheralId& id = {}) {
  CentralEvent event;
  event.kind = kind;
  event.peripheral = id;
  return event;
}

// Hands `value` to every stream of `key`, forgetting the streams whose reader is gone.
template <class T>
void push_to(std::multimap<std::string, StreamSource<T>>& streams, const std::string& key, const T& value) {
  // Erasing from a multimap invalidates just the erased iterator, so `last` stays good while dead
  // streams are dropped during the walk.
  auto [first, last] = streams.equal_range(key);
  for (auto it = first; it != last;) {
    if (!it->second.push(value))
      it = streams.erase(it);
    else
      ++it;
  }
}

// Ends the streams of the object at `prefix` and of every object below it.
template <class T>
void close_at_and_below(std::multimap<std::string, StreamSource<T>>& streams, const std::string& prefix) {
  // Scans the whole map because several keys can match: removing an adapter at /org/bluez/hci0
  // also ends notification streams keyed by a device such as /org/bluez/hci0/dev_X.
  for (auto it = streams.begin(); it != streams.end();) {
    if (it->first == prefix || starts_below(it->first, prefix)) {
      it->second.close();
      it = streams.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void ObjectCache::emit_locked(const std::string& adapter, const CentralEvent& event) {
  push_to(event_streams_, adapter, event);
}

// With a device path this ends the device's notifications but leaves its adapter's event streams
// open, since their key lies above the prefix; with an adapter path it ends both kinds.
void ObjectCache::close_streams_locked(const std::string& prefix) {
  close_at_and_below(event_streams_, prefix);
  close_at_and_below(notify_streams_, prefix);
}

// Climbs from the path itself towards the root until an object has the device interface. For
// /org/bluez/hci0/dev_X/service1/char2 it drops char2, then service1, and answers the dev_X path.
std::optional<std::string> ObjectCache::device_of_locked(const std::string& path) const {
  std::string candidate = path;
  for (;;) {
    auto found = objects_.find(candidate);
    if (found != objects_.end() && found->second.contains(kDeviceIface)) return candidate;
    const auto slash = candidate.rfind('/');
    // Stops before the root: cutting at a slash in position 0 would leave an empty path with
    // nothing further to cut.
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    candidate.resize(slash);
  }
}

std::optional<PeripheralId> ObjectCache::address_locked(const std::string& device) const {
  auto object = objects_.find(device);
  if (object == objects_.end()) return std::nullopt;
  auto iface = object->second.find(kDeviceIface);
  if (iface == object->second.end()) return std::nullopt;
  auto address = iface->second.find("Address");
  if (address == iface->second.end()) return std::nullopt;
  return PeripheralId::parse(string_of(address->second));
}

std::optional<std::string> ObjectCache::adapter_of_locked(const std::string& device) const {
  auto object = objects_.find(device);
  if (object == objects_.end()) return std::nullopt;
  auto iface = object->second.find(kDeviceIface);
  if (iface == object->second.end()) return std::nullopt;
  auto adapter = iface->second.find("Adapter");
  // The device's own Adapter property wins; the parent path is a fallback for a device object
  // cached without it.
  if (adapter != iface->second.end()) return string_of(adapter->second);
  const auto slash = device.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return device.substr(0, slash);
}

// `props` holds what the signal carried, not the full cached set, so unchanged data is not
// reported again. Adapter and address come from the cache instead, because a change signal seldom
// repeats them; without both there is nobody to tell or nothing to name, and the events are
// dropped.
void ObjectCache::device_data_events_locked(const std::string& device, const Properties& props, bool discovered) {
  auto adapter = adapter_of_locked(device);
  auto address = address_locked(device);
  if (!adapter || !address) return;
  CentralEvent event;
  event.peripheral = *address;
  if (discovered) {
    event.kind = CentralEvent::Kind::kDiscovered;
    // Sent ahead of the data events below, so a reader learns of the device before its data. A
    // first sighting that carries RSSI yields kDiscovered alone, not kUpdated as well.
    emit_locked(*adapter, event);
  } else if (props.contains("RSSI") || props.contains("Name")) {
    event.kind = CentralEvent::Kind::kUpdated;
    emit_locked(*adapter, event);
  }
  if (auto it = props.find("ManufacturerData"); it != props.end()) {
    auto data = event_of(CentralEvent::Kind::kManufacturerData, *address);
    data.manufacturer_data = manufacturer_entries(it->second);
    // An empty set is news when it replaces earlier data, so it is sent for a known device; for a
    // new one it says nothing and is skipped. Service data and UUIDs follow the same rule.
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
      // The disconnect event goes out first, then the device's notification streams end, so their
      // readers do not wait on a link that is gone.
      if (!connected) close_streams_locked(device);
    }
  }
}

void ObjectCache::announce_locked(AdapterChange change) {
  // The predicate does the delivery itself: push hands over the change, and a false answer marks
  // the stream for removal.
  std::erase_if(change_streams_, [&](const StreamSource<AdapterChange>& s) { return !s.push(change); });
}

void ObjectCache::interfaces_added(const std::string& path, GVariant* interfaces) {
  Interfaces added = interfaces_of(interfaces);
  std::lock_guard lock(mutex_);
  auto& object = objects_[path];
  // Both "is it new" tests must precede the merge below, which would make the interfaces look as
  // if they had been there before.
  const bool new_device = added.contains(kDeviceIface) && !object.contains(kDeviceIface);
  if (added.contains(kAdapterIface) && !object.contains(kAdapterIface)) {
    // The counter is shared by all adapters and keeps rising, so an adapter that leaves and
    // returns at the same path gets a different number, and a holder of the old one can tell.
    incarnations_[path] = ++last_incarnation_;
    announce_locked(AdapterChange::kAdapterAdded);
  }
  // Merges by property: cached values that the signal does not name are kept.
  for (auto& [iface, props] : added)
    for (auto& [name, value] : props) object[iface][name] = value;
  if (added.contains(kDeviceIface)) device_data_events_locked(path, added.at(kDeviceIface), new_device);
}

void ObjectCache::interfaces_removed(const std::string& path, GVariant* names) {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  if (object == objects_.end()) return;
  GVariantIter it;
  g_variant_iter_init(&it, names);
  const char* iface = nullptr;
  bool adapter_gone = false, device_gone = false;
  // "&s" lends a string owned by `names`, so there is nothing to free per step.
  while (g_variant_iter_next(&it, "&s", &iface)) {
    adapter_gone = adapter_gone || std::string_view(iface) == kAdapterIface;
    device_gone = device_gone || std::string_view(iface) == kDeviceIface;
    object->second.erase(iface);
  }
  // The object goes once its last interface is gone; `object` may be dangling from here on, so the
  // rest works with `path`.
  if (object->second.empty()) objects_.erase(object);
  if (adapter_gone || device_gone) close_streams_locked(path);
  if (adapter_gone) {
    // Dropping the record makes discovery_is_current answer false to those still holding it, and
    // the next call of discovery starts a fresh one.
    discoveries_.erase(path);
    announce_locked(AdapterChange::kAdapterRemoved);
  }
}

void ObjectCache::properties_changed(const std::string& path, const std::string& iface, GVariant* changed,
                                GVariant* invalidated) {
  Properties props;
  merge_properties(props, changed);
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  if (object == objects_.end()) return;  // announced by InterfacesAdded first, or not ours
  auto& cached = object->second[iface];
  // The cache is updated before the events go out, because the helpers below read address and UUID
  // from it.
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
      announce_locked(AdapterChange::kPowerChanged);
    }
  } else if (iface == kDeviceIface) {
    device_data_events_locked(path, props, false);
  } else if (iface == kCharIface) {
    // A changed Value becomes a notification for the device above the characteristic. The UUID is
    // taken from the cached properties, as the signal need not carry it; without a readable UUID
    // the value is dropped.
    auto value = props.find("Value");
    auto device = device_of_locked(path);
    if (value == props.end() || !device) return;
    auto uuid_prop = cached.find("UUID");
    auto uuid = uuid_prop == cached.end() ? std::nullopt : Uuid::parse(string_of(uuid_prop->second));
    if (!uuid) return;
    push_to(notify_streams_, *device, Notification{*uuid, bytes_of(value->second.get())});
  }
}

void ObjectCache::replace(GVariant* managed) {
  std::map<std::string, Interfaces> fresh;
  // The reply is a tuple whose first child is the dictionary of objects. That child and each
  // `ifaces` come with a reference of their own to release, while `path` is borrowed and copied
  // into the map key.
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
  // Compares with the old objects, so it must run before they are overwritten. If hci0 is known as
  // number 3, the highest so far, and hci1 is new, hci0 keeps 3 and hci1 gets 4.
  for (const auto& [path, ifaces] : fresh) {
    if (!ifaces.contains(kAdapterIface)) continue;
    auto known = objects_.find(path);
    if (known == objects_.end() || !known->second.contains(kAdapterIface)) incarnations_[path] = ++last_incarnation_;
  }
  objects_ = std::move(fresh);
}

// Adapter change streams and incarnation numbers survive. As no adapter is known afterwards, the
// next replace gives those it finds new numbers, which marks them as different from before the
// break.
void ObjectCache::clear() {
  std::lock_guard lock(mutex_);
  objects_.clear();
  for (auto& [path, stream] : event_streams_) stream.close();
  event_streams_.clear();
  for (auto& [path, stream] : notify_streams_) stream.close();
  notify_streams_.clear();
  discoveries_.clear();
}

void ObjectCache::note_adapter_change(AdapterChange change) {
  std::lock_guard lock(mutex_);
  announce_locked(change);
}

std::vector<std::string> ObjectCache::adapters() const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  // The map sorts paths as text, so hci10 comes before hci2.
  for (const auto& [path, ifaces] : objects_)
    if (ifaces.contains(kAdapterIface)) out.push_back(path);
  return out;
}

std::optional<Variant> ObjectCache::property(const std::string& path, const char* iface, const char* name) const {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  if (object == objects_.end()) return std::nullopt;
  auto props = object->second.find(iface);
  if (props == object->second.end()) return std::nullopt;
  auto value = props->second.find(name);
  if (value == props->second.end()) return std::nullopt;
  return value->second;
}

bool ObjectCache::has_interface(const std::string& path, const char* iface) const {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(path);
  return object != objects_.end() && object->second.contains(iface);
}

std::vector<std::string> ObjectCache::objects_under(const std::string& prefix, const char* iface) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_)
    if (starts_below(path, prefix) && ifaces.contains(iface)) out.push_back(path);
  return out;
}

std::vector<std::pair<std::string, PeripheralId>> ObjectCache::devices_of(const std::string& adapter) const {
  std::vector<std::pair<std::string, PeripheralId>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_) {
    if (!ifaces.contains(kDeviceIface)) continue;
    // An unknown adapter is an empty optional, which differs from any string, so such a device is
    // skipped; so is one whose address is missing or does not parse.
    if (adapter_of_locked(path) != adapter) continue;
    if (auto address = address_locked(path)) out.emplace_back(path, *address);
  }
  return out;
}

std::optional<std::string> ObjectCache::device_path(const std::string& adapter, const PeripheralId& address) const {
  // Takes no lock here because devices_of does; the search runs on the list it returned, which may
  // be older than the cache by then.
  for (auto& [path, id] : devices_of(adapter))
    if (id == address) return path;
  return std::nullopt;
}

std::uint64_t ObjectCache::adapter_incarnation(const std::string& adapter) const {
  std::lock_guard lock(mutex_);
  auto object = objects_.find(adapter);
  // The number outlives the adapter in incarnations_, so presence is checked first; 0 means there
  // is no such adapter now.
  if (object == objects_.end() || !object->second.contains(kAdapterIface)) return 0;
  auto found = incarnations_.find(adapter);
  return found == incarnations_.end() ? 0 : found->second;
}

bool ObjectCache::device_connected(const std::string& device) const {
  auto connected = property(device, kDeviceIface, "Connected");
  return connected && is_true(*connected);
}

Result<EventStream> ObjectCache::open_events(const std::string& adapter) {
  // One lock covers the check and the registration; otherwise an adapter removed in between would
  // leave a stream that its removal did not close.
  std::lock_guard lock(mutex_);
  auto object = objects_.find(adapter);
  if (object == objects_.end() || !object->second.contains(kAdapterIface))
    return fail(fill_text(texts::kAdapterGone, {adapter}));
  StreamSource<CentralEvent> source;
  event_streams_.emplace(adapter, source);
  return source.reader();
}

NotificationStream ObjectCache::open_notifications(const std::string& device) {
  std::lock_guard lock(mutex_);
  // The map stores a copy of `source`, so copies have to share one channel for the reader to hear
  // the pushes. For an unknown device the reader comes back already ended instead of as an error.
  StreamSource<Notification> source;
  auto reader = source.reader();
  if (objects_.contains(device))
    notify_streams_.emplace(device, source);
  else
    source.close();
  return reader;
}

void ObjectCache::end_notifications(const std::string& device) {
  std::lock_guard lock(mutex_);
  auto [first, last] = notify_streams_.equal_range(device);
  for (auto it = first; it != last; ++it) it->second.close();
  notify_streams_.erase(first, last);
}

AdapterChangeStream ObjectCache::open_adapter_changes() {
  std::lock_guard lock(mutex_);
  StreamSource<AdapterChange> source;
  change_streams_.push_back(source);
  return source.reader();
}

// The counterpart of open_adapter_changes, needed because clear leaves these streams open.
void ObjectCache::end_adapter_changes() {
  std::lock_guard lock(mutex_);
  for (auto& stream : change_streams_) stream.close();
  change_streams_.clear();
}

bool ObjectCache::discovery_is_current(const std::string& adapter, const std::shared_ptr<Discovery>& record) const {
  std::lock_guard lock(mutex_);
  auto found = discoveries_.find(adapter);
  // Compares the pointers, not the contents: a record made anew for the same adapter does not
  // count as the old one.
  return found != discoveries_.end() && found->second == record;
}

std::shared_ptr<ObjectCache::Discovery> ObjectCache::discovery(const std::string& adapter) {
  std::lock_guard lock(mutex_);
  // The lookup inserts an empty slot when there is none, filled at once, so callers share one
  // record per adapter until its removal or clear drops it. It does not check that the adapter
  // exists.
  auto& slot = discoveries_[adapter];
  if (!slot) slot = std::make_shared<Discovery>();
  return slot;
}

}  // namespace collector::ble::central::bluez
