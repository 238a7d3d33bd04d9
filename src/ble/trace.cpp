/*
 * Builds one JSON object per trace entry and hands it to the host as an event. A line without a
 * device is put together at once; a line about a peripheral first awaits the adapter for its name
 * and signal strength, then leaves by the same emit step. A failed read costs those two values,
 * not the line.
 */
#include "ble/trace.h"

#include "ble/texts.h"
#include "common/local_time.h"
#include "common/text.h"

namespace collector::ble {
namespace {

Json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return repair_utf8(*text);
}

}  // namespace

Json to_json(const BleDebugLogEntry& entry) {
  Json out = Json::object();
  out["iso"] = entry.iso;
  out["trace"] = entry.trace;
  out["id"] = repair_utf8(entry.id);
  out["localName"] = optional_text(entry.local_name);
  // Both arms are wrapped in Json because an integer and nullptr have no common type.
  out["rssi"] = entry.rssi ? Json(*entry.rssi) : Json(nullptr);
  out["detail"] = optional_text(entry.detail);
  return out;
}

std::string local_time_text(const Clock& clock) { return local_now_string(clock); }

void emit_ble_debug_log(const LinkHost& host, const BleDebugLogEntry& entry) {
  host.emit(texts::kEventDebugLog, to_json(entry));
}

void push_ble_debug_log(const LinkHost& host, std::string_view tag, std::string_view detail) {
  BleDebugLogEntry entry{local_time_text(host.clock()), std::string(tag), std::string(texts::kTraceNoDevice),
                         std::nullopt, std::nullopt, std::string(detail)};
  emit_ble_debug_log(host, entry);
}

awaitable<central::PeripheralProperties> read_peripheral_name_and_rssi(central::Adapter& adapter,
                                                                      const central::PeripheralId& id) {
  auto peripheral = co_await adapter.peripheral(id);
  // The lookup can fail or yield a null peripheral; both end in empty properties.
  if (!peripheral || !*peripheral) co_return central::PeripheralProperties{};
  auto properties = co_await (*peripheral)->properties();
  if (!properties) co_return central::PeripheralProperties{};
  co_return std::move(*properties);
}

// The arguments are references and a view used again after the await, so they must stay alive
// until this coroutine finishes.
awaitable<void> push_peripheral_debug_log(central::Adapter& adapter, const LinkHost& host, std::string_view tag,
                                          const central::PeripheralId& id) {
  auto properties = co_await read_peripheral_name_and_rssi(adapter, id);
  BleDebugLogEntry entry{local_time_text(host.clock()), std::string(tag), id.text(), std::move(properties.local_name),
                         properties.rssi, std::nullopt};
  emit_ble_debug_log(host, entry);
}

}  // namespace collector::ble
