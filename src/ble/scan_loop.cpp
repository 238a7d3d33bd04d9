// The scan loop: everything the adapter reports while a scan runs, one event at a time in the
// order received. Every event becomes a trace line; a counter's manufacturer data is decrypted
// into its registry entry and sent to the page as `pelmora-device`.

#include <charconv>

#include "ble/adv_record.h"
#include "ble/device_event.h"
#include "ble/prewarm.h"
#include "ble/scan.h"
#include "ble/scan_recovery.h"
#include "ble/texts.h"
#include "ble/trace.h"

namespace collector::ble {
namespace {

using central::CentralEvent;
using central::PeripheralId;

std::string decimal(std::size_t value) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// A line about one peripheral with a detail: its name and signal strength are read now.
awaitable<void> push_peripheral_detail(const ScanHandles& scan, central::Adapter& adapter, std::string_view tag,
                                       const PeripheralId& id, const std::optional<std::string>& detail) {
  auto properties = co_await read_peripheral_name_and_rssi(adapter, id);
  BleDebugLogEntry entry{local_time_text(scan.states.link->clock), std::string(tag), id.text(),
                         std::move(properties.local_name), properties.rssi, detail};
  emit_ble_debug_log(*scan.host, entry);
}

// One entry of company 0x07D7: decrypt, trace, keep in the registry, queue a new device for
// initialisation, refresh its names and send the device event.
awaitable<void> handle_counter_entry(const ScanHandles& scan, const std::shared_ptr<central::Adapter>& adapter,
                                     const PeripheralId& id, const central::ManufacturerEntry& entry) {
  const std::string device_id = id.text();
  DeviceRegistry& registry = *scan.states.registry;
  if (entry.data.size() < kAdvBlockSize) {
    std::optional<std::string> detail = mfg_detail_too_short(entry.company, entry.data.size());
    co_await push_peripheral_detail(scan, *adapter, texts::kTagMfgData, id, detail);
    co_return;
  }
  const auto record =
      decrypt_advertisement(std::span<const std::uint8_t>(entry.data.data(), kAdvBlockSize), scan.states.link->key);
  if (!record) co_return;  // cannot happen for a whole block

  // The trace shows the laps since the last device event without advancing it: only the device
  // event does that.
  std::optional<std::uint16_t> trace_increment;
  registry.read(device_id, [&](const DeviceRegistryEntry& e) {
    trace_increment = day_count_increment(record->today_count, e.last_today_count);
  });
  std::optional<std::string> detail = mfg_detail_counter(entry.company, *record, trace_increment);
  co_await push_peripheral_detail(scan, *adapter, texts::kTagMfgData, id, detail);

  bool first = false;
  registry.upsert(device_id, [&](DeviceRegistryEntry& e) {
    first = !e.adv && !e.init_ready;
    e.adv = *record;
  });
  if (first) {
    ensure_registry_name(*scan.host, registry, device_id);
    registry.update(device_id, [](DeviceRegistryEntry& e) {
      e.queued = true;
      e.clock_synced = false;
    });
    spawn_ble_prewarm(scan.states.link, scan.states.prewarm, adapter, device_id, scan.states.gatt_gate,
                      scan.states.adapter_state);
  }
  co_await store_peripheral_local_name(registry, *adapter, id);
  ensure_registry_name(*scan.host, registry, device_id);
  co_await emit_pelmora_device(*scan.host, *adapter, registry, id);
}

awaitable<void> handle_manufacturer_data(const ScanHandles& scan, const std::shared_ptr<central::Adapter>& adapter,
                                         const CentralEvent& event) {
  for (const auto& entry : event.manufacturer_data) {
    if (entry.company == texts::kPelmoraCompanyId) {
      co_await handle_counter_entry(scan, adapter, event.peripheral, entry);
    } else {
      std::optional<std::string> detail = mfg_detail_other_company(entry.company, entry.data.size());
      co_await push_peripheral_detail(scan, *adapter, texts::kTagMfgData, event.peripheral, detail);
    }
  }
}

std::optional<std::string> service_data_detail(const CentralEvent& event) {
  if (event.service_data.empty()) return std::nullopt;
  const auto& first = event.service_data.front();
  return texts::fill_text(texts::kServiceDataDetail, {short_uuid_label(first.service), decimal(first.data.size())});
}

std::string services_detail(const CentralEvent& event) {
  constexpr std::size_t kShownLabels = 6;
  std::string labels;
  for (std::size_t i = 0; i < event.services.size() && i < kShownLabels; ++i) {
    if (i > 0) labels += texts::kServicesLabelSeparator;
    labels += short_uuid_label(event.services[i]);
  }
  return texts::fill_text(texts::kServicesDetail, {decimal(event.services.size()), labels});
}

awaitable<void> handle_event(const ScanHandles& scan, const std::shared_ptr<central::Adapter>& adapter,
                             const CentralEvent& event) {
  const LinkHost& host = *scan.host;
  switch (event.kind) {
    case CentralEvent::Kind::kDiscovered:
    case CentralEvent::Kind::kUpdated: {
      const std::string_view tag =
          event.kind == CentralEvent::Kind::kDiscovered ? texts::kTagDiscovered : texts::kTagUpdated;
      co_await push_peripheral_debug_log(*adapter, host, tag, event.peripheral);
      co_await store_peripheral_local_name(*scan.states.registry, *adapter, event.peripheral);
      co_await emit_pelmora_device(host, *adapter, *scan.states.registry, event.peripheral);
      break;
    }
    case CentralEvent::Kind::kConnected:
      co_await push_peripheral_debug_log(*adapter, host, texts::kTagConnected, event.peripheral);
      break;
    case CentralEvent::Kind::kDisconnected:
      co_await push_peripheral_debug_log(*adapter, host, texts::kTagDisconnected, event.peripheral);
      break;
    case CentralEvent::Kind::kManufacturerData:
      co_await handle_manufacturer_data(scan, adapter, event);
      break;
    case CentralEvent::Kind::kServiceData: {
      auto detail = service_data_detail(event);
      co_await push_peripheral_detail(scan, *adapter, texts::kTagServiceData, event.peripheral, detail);
      break;
    }
    case CentralEvent::Kind::kServices: {
      auto detail = services_detail(event);
      co_await push_peripheral_detail(scan, *adapter, texts::kTagServicesAdv, event.peripheral, detail);
      break;
    }
    case CentralEvent::Kind::kStateUpdate:
      push_ble_debug_log(host, texts::kTagAdapterState, central::power_text(event.power));
      break;
  }
}

// The platform ends discovery when the adapter loses power (a suspend, a radio switch) and does
// not start it again by itself: without this, no device event would ever come after the adapter
// is back. True when discovery runs again.
awaitable<bool> resume_after_power_on(const ScanHandles& scan, central::ScanSession& session) {
  auto resumed = co_await session.resume();
  if (resumed)
    push_ble_debug_log(*scan.host, texts::kTagScanStart, texts::kScanResumed);
  else
    push_ble_debug_log(*scan.host, texts::kTagScanError, texts::fill_text(texts::kScanResumeFailed, {resumed.error().text}));
  co_return resumed.has_value();
}

}  // namespace

awaitable<Status> ble_scan_loop(const ScanHandles& scan, const std::shared_ptr<central::Adapter>& first_adapter) {
  const central::ScanFilter every_advertisement;
  auto session = co_await first_adapter->start_scan(every_advertisement);
  if (!session) co_return fail(std::move(session).error());
  push_ble_debug_log(*scan.host, texts::kTagScanStart, texts::kScanStarted);

  auto events = co_await first_adapter->events();
  if (!events) {
    // Nobody would ever stop this discovery otherwise.
    auto stopped = co_await (*session)->stop();
    (void)stopped;  // the events' failure is the one the scan task reports
    co_return fail(std::move(events).error());
  }
  ScanParts parts{first_adapter, std::move(*session), std::move(*events)};

  for (;;) {
    bool lost_power = false;  // since the last time discovery ran for sure
    bool ended = false;       // the adapter's events ended without a stop
    while (scan.still_running()) {
      auto next = co_await parts.events.next_for(scan.states.link->scan_pass_wait);
      if (next.status == central::NextStatus::kTimedOut) continue;
      if (next.status == central::NextStatus::kEnded) {
        ended = true;
        break;
      }
      co_await handle_event(scan, parts.adapter, *next.item);
      if (next.item->kind != CentralEvent::Kind::kStateUpdate) continue;
      if (next.item->power != central::AdapterPower::kPoweredOn)
        lost_power = true;
      else if (lost_power)
        lost_power = !co_await resume_after_power_on(scan, *parts.session);
    }
    if (!ended) break;
    // Not the user's stop: the platform took the adapter away. The collection goes on.
    auto back = co_await reopen_lost_scan(scan, every_advertisement, std::move(parts.adapter), std::move(parts.session));
    if (!back) break;
    parts = std::move(*back);
  }

  if (parts.session) {
    auto stopped = co_await parts.session->stop();
    (void)stopped;  // the loop ends all the same
  }
  push_ble_debug_log(*scan.host, texts::kTagScanStop, texts::kScanLoopEnded);
  co_return Status{};
}

}  // namespace collector::ble
