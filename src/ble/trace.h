#pragma once
// The BLE debug trace: one `ble-debug-log` event per line, the only way the link's background
// work tells the page what it sees and what failed. Nothing is kept in the core: a line is built,
// sent and forgotten; a line the page cannot receive is dropped without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/central/central.h"
#include "ble/host.h"
#include "common/async.h"
#include "common/clock.h"
#include "common/json.h"

namespace collector::ble {

// One trace line. JSON keys, in this order: iso, trace, id, localName, rssi, detail.
struct BleDebugLogEntry {
  std::string iso;    // local time "%Y-%m-%d %H:%M:%S"
  std::string trace;  // the tag, e.g. "scan_start"
  std::string id;     // the device id, or "—" for a line about no single device
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
  std::optional<std::string> detail;
};

// Texts that came over the air or from the platform reach the JSON with invalid UTF-8 replaced.
Json to_json(const BleDebugLogEntry& entry);

// The local wall-clock time now as "%Y-%m-%d %H:%M:%S": no fraction, no zone, no letter T.
std::string local_time_text(const Clock& clock);

// Sends `ble-debug-log` with the entry.
void emit_ble_debug_log(const LinkHost& host, const BleDebugLogEntry& entry);

// A line about no single device: id "—", localName and rssi null, the given detail.
void push_ble_debug_log(const LinkHost& host, std::string_view tag, std::string_view detail);

// The peripheral's advertised local name and signal strength as the adapter knows them now; both
// absent when the adapter does not know the peripheral or cannot read its properties.
awaitable<central::PeripheralProperties> read_peripheral_name_and_rssi(central::Adapter& adapter,
                                                                      const central::PeripheralId& id);

// A line about one peripheral without a detail: its id, local name and signal strength as read
// now (the time is taken after the read).
awaitable<void> push_peripheral_debug_log(central::Adapter& adapter, const LinkHost& host, std::string_view tag,
                                          const central::PeripheralId& id);

}  // namespace collector::ble
