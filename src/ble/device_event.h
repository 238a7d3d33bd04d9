#pragma once
// The registry side of a device and the events built from it: storing a peripheral's advertised
// local name, the display-name rule, filling in a stored name from the database, the device event
// `pelmora-device` and the two device notices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/central/central.h"
#include "ble/host.h"
#include "ble/registry.h"
#include "common/async.h"
#include "common/json.h"

namespace collector::ble {

// The `pelmora-device` record. JSON keys, in this order: id, name, incremental, todayCount,
// broadcastDateYyyymmdd, updatedAt, synced, initReady, rssi.
struct PelmoraDevicePayload {
  std::string id;
  std::string name;
  std::uint32_t incremental = 0;  // laps since the device's previous device event
  std::uint32_t today_count = 0;
  std::uint32_t broadcast_date_yyyymmdd = 0;
  std::string updated_at;  // local time "%Y-%m-%d %H:%M:%S" of the emission
  bool synced = false;     // always false
  bool init_ready = false;
  std::optional<std::int16_t> rssi;
};

// Names came over the air: invalid UTF-8 is replaced on the way into the JSON.
Json to_json(const PelmoraDevicePayload& payload);

// The name a device event carries: the stored name when the entry has one (even an empty one),
// else an advertised local name of at least 14 bytes beginning with the bytes "PelmoraCounter",
// else none (and then no device event is sent).
std::optional<std::string> device_display_name(const DeviceRegistryEntry& entry);

// Reads the peripheral's advertised local name and keeps it in its entry (created when missing).
// A peripheral that reports no name, or cannot be read, leaves the earlier name in place.
awaitable<void> store_peripheral_local_name(DeviceRegistry& registry, central::Adapter& adapter,
                                            const central::PeripheralId& id);

// Gives an existing entry without a name the device's stored profile name, when the host has
// one. Creates no entry; a failure counts as no stored name. The host is asked until it answers
// once per entry: a "no stored name" answer is kept in the entry for the rest of the scan. Never
// waits: while the host's store is busy the entry is left as it is.
void ensure_registry_name(const LinkHost& host, DeviceRegistry& registry, std::string_view device_id);

// Sends `pelmora-device` when the device's entry has a display name and a decoded advertisement,
// and advances the entry's last day count (also when the page does not get the event).
awaitable<void> emit_pelmora_device(const LinkHost& host, central::Adapter& adapter, DeviceRegistry& registry,
                                    const central::PeripheralId& id);

// `device-init-ready` and `device-name-updated`, each {deviceId, name}.
void emit_device_init_ready(const LinkHost& host, std::string_view device_id, std::string_view name);
void emit_device_name_updated(const LinkHost& host, std::string_view device_id, std::string_view name);

}  // namespace collector::ble
