/*
 * Turns a device's registry entry into the JSON events the host emits, and fills in the two names
 * that entry can hold. Local names read from the peripheral and stored names from the host go into
 * the entry; the device event later picks one of them and needs a decoded advertisement beside it.
 * State kept between calls lives in the registry and is touched only inside its callbacks, never
 * across a co_await.
 */
#include "ble/device_event.h"

#include "ble/texts.h"
#include "ble/trace.h"
#include "common/text.h"

namespace collector::ble {
namespace {

Json device_name_notice(std::string_view device_id, std::string_view name) {
  Json out = Json::object();
  out["deviceId"] = repair_utf8(device_id);
  out["name"] = repair_utf8(name);
  return out;
}

}  // namespace

Json to_json(const PelmoraDevicePayload& payload) {
  Json out = Json::object();
  out["id"] = repair_utf8(payload.id);
  out["name"] = repair_utf8(payload.name);
  out["incremental"] = payload.incremental;
  out["todayCount"] = payload.today_count;
  out["broadcastDateYyyymmdd"] = payload.broadcast_date_yyyymmdd;
  out["updatedAt"] = payload.updated_at;
  out["synced"] = payload.synced;
  out["initReady"] = payload.init_ready;
  // A signal strength that could not be read becomes null, so the key is present in each event.
  out["rssi"] = payload.rssi ? Json(*payload.rssi) : Json(nullptr);
  return out;
}

std::optional<std::string> device_display_name(const DeviceRegistryEntry& entry) {
  if (entry.name) return entry.name;
  if (entry.local_name && entry.local_name->starts_with(texts::kCounterNamePrefix)) return entry.local_name;
  return std::nullopt;
}

awaitable<void> store_peripheral_local_name(DeviceRegistry& registry, central::Adapter& adapter,
                                            const central::PeripheralId& id) {
  const std::string device_id = id.text();
  auto properties = co_await read_peripheral_name_and_rssi(adapter, id);
  // The read is finished before the entry is opened, so no callback spans a suspension. The upsert
  // runs even when no name came back.
  registry.upsert(device_id, [&](DeviceRegistryEntry& entry) {
    if (properties.local_name) entry.local_name = std::move(properties.local_name);
  });
}

void ensure_registry_name(const LinkHost& host, DeviceRegistry& registry, std::string_view device_id) {
  bool settled = false;
  // Without an entry settled stays false, so the host is still asked, and the update below then
  // finds nothing to change.
  if (registry.read(device_id, [&](const DeviceRegistryEntry& entry) { settled = entry.name || entry.no_stored_name; }) &&
      settled)
    return;
  // The scan loop never waits for the store: while a storage command holds it, the entry stays
  // unsettled and the next advertisement of the device asks again.
  auto stored = host.try_stored_name(device_id);
  if (stored.busy) return;
  registry.update(device_id, [&](DeviceRegistryEntry& entry) {
    if (entry.name) return;  // named meanwhile (a rename, the initialisation)
    if (stored.name) {
      entry.name = std::move(stored.name);
    } else {
      entry.no_stored_name = true;
    }
  });
}

awaitable<void> emit_pelmora_device(const LinkHost& host, central::Adapter& adapter, DeviceRegistry& registry,
                                    const central::PeripheralId& id) {
  PelmoraDevicePayload payload;
  payload.id = id.text();
  bool ready = false;
  registry.update(payload.id, [&](DeviceRegistryEntry& entry) {
    auto name = device_display_name(entry);
    if (!name || !entry.adv) return;
    const std::uint16_t count = entry.adv->today_count;
    payload.incremental = day_count_increment(count, entry.last_today_count).value_or(0);
    // Has to follow the increment, which compares the new count with the previous one. The early
    // return above leaves the old count alone, so a device without a name or advertisement does
    // not advance.
    entry.last_today_count = count;
    payload.name = std::move(*name);
    payload.today_count = count;
    payload.broadcast_date_yyyymmdd = entry.adv->date;
    payload.init_ready = entry.init_ready;
    ready = true;
  });
  if (!ready) co_return;
  auto properties = co_await read_peripheral_name_and_rssi(adapter, id);
  payload.rssi = properties.rssi;
  // Taken after the awaited read, so the time is that of the emission and not of the registry
  // lookup.
  payload.updated_at = local_time_text(host.clock());
  host.emit(texts::kEventDevice, to_json(payload));
}

void emit_device_init_ready(const LinkHost& host, std::string_view device_id, std::string_view name) {
  host.emit(texts::kEventInitReady, device_name_notice(device_id, name));
}

void emit_device_name_updated(const LinkHost& host, std::string_view device_id, std::string_view name) {
  host.emit(texts::kEventNameUpdated, device_name_notice(device_id, name));
}

}  // namespace collector::ble
