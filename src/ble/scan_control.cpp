#include "ble/scan_control.h"

#include "app_log/app_log.h"
#include "app_log/texts.h"
#include "ble/central/bounded.h"
#include "ble/idle_links.h"
#include "ble/init_worker.h"
#include "ble/scan.h"
#include "ble/texts.h"
#include "ble/trace.h"
#include "db/profiles.h"
#include "db/state.h"

namespace collector::ble {
namespace {

void write_log_line(const shell::App& app, std::string_view message) {
  if (auto log = app.state<app_log::LogState>()) app_log::write_app_log_line(*log, app_log::texts::kLevelInfo, message);
}

// Loads the stored names into the emptied registry. A failure (a poisoned lock, a broken
// database) leaves the registry empty and the scan starts anyway.
void load_stored_names(const shell::App& app, DeviceRegistry& registry) {
  auto db = app.state<db::DbState>();
  if (!db) return;
  auto loaded = db::load_profile_names_for_scan(*db, [&](const std::string& id, const auto& update) {
    registry.upsert(id, [&](DeviceRegistryEntry& entry) { update(entry.name); });
  });
  (void)loaded;  // the scan starts with an empty registry: names are read again from each device
}

}  // namespace

awaitable<Status> ble_check_adapter(std::shared_ptr<BleLink> link) {
  auto adapters = co_await link->central->adapters();
  if (!adapters) co_return fail(std::string(texts::kProbeCannotList));
  if (adapters->empty()) co_return fail(std::string(texts::kProbeNoAdapter));
  const std::shared_ptr<central::Adapter> adapter = central::bounded_adapter(adapters->front(), link->call_limit);
  adapters->clear();
  const central::ScanFilter every_advertisement;
  // The probe's own scan session: a scan that runs meanwhile keeps its discovery.
  auto session = co_await adapter->start_scan(every_advertisement);
  if (!session) co_return fail(std::string(texts::kProbeCannotScan));
  auto stopped = co_await (*session)->stop();
  (void)stopped;  // the probe has answered its question
  co_return Status{};
}

Status ble_start_scan(const shell::AppHandle& app, std::shared_ptr<ScanRunning> running,
                      std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<AdapterState> adapter_state,
                      std::shared_ptr<GattGate> gatt_gate, std::shared_ptr<PrewarmState> prewarm,
                      std::shared_ptr<MetricsStore> metrics, std::shared_ptr<BleLink> link) {
  const auto generation = running->try_start();
  if (!generation) {
    push_ble_debug_log(*app, texts::kTagScanInfo, texts::kScanAlreadyRunning);
    return {};
  }
  write_log_line(*app, texts::kLogScanStarted);
  registry->clear();
  load_stored_names(*app, *registry);
  auto strand = link->strand;
  ScanHandles scan{app,
                   std::move(link),
                   std::move(running),
                   std::move(registry),
                   std::move(adapter_state),
                   std::move(gatt_gate),
                   std::move(prewarm),
                   std::move(metrics),
                   *generation};
  asio::co_spawn(strand, ble_scan_task(std::move(scan)), asio::detached);
  return {};
}

Status ble_stop_scan(const shell::App& app, ScanRunning& running) {
  // Said before the flag is cleared: the loop ends, and says so, as soon as it sees the flag, and
  // the trace must read request first. Stops come one at a time (the command lane).
  if (!running.is_set()) return {};
  push_ble_debug_log(app, texts::kTagScanStopReq, texts::kScanStopRequested);
  write_log_line(app, texts::kLogScanStopRequested);
  running.clear();
  return {};
}

awaitable<void> ble_scan_task(ScanHandles scan) {
  // The previous scan's task may still be winding down (a stop followed at once by a start): its
  // loop sees that its generation ended within one pass and stops its discovery; only then may
  // this scan start one.
  auto slot = co_await scan.running->task_slot.lock();

  asio::co_spawn(scan.link->strand, ble_device_init_task(scan), asio::detached);
  asio::co_spawn(scan.link->strand, release_idle_links(scan), asio::detached);

  const shell::App& app = *scan.app;
  auto adapters = co_await scan.link->central->adapters();
  if (!adapters) {
    push_ble_debug_log(app, texts::kTagScanError, texts::fill_text(texts::kAdapterListFailed, {adapters.error().text}));
  } else if (adapters->empty()) {
    push_ble_debug_log(app, texts::kTagScanError, texts::kNoAdapterFound);
    // The platform may know more than "none" (no Bluetooth service at all): the trace says so.
    if (auto reason = scan.link->central->empty_list_reason(); !reason.empty())
      push_ble_debug_log(app, texts::kTagScanError, reason);
  } else {
    // Every call of the scan, the worker and the device commands goes through the bound.
    const std::shared_ptr<central::Adapter> adapter =
        central::bounded_adapter(adapters->front(), scan.link->call_limit);
    adapters->clear();
    {
      auto guard = co_await scan.adapter_state->mutex.lock();
      scan.adapter_state->adapter = adapter;
    }
    auto description = co_await adapter->description();
    push_ble_debug_log(app, texts::kTagAdapterInfo,
                       description ? std::string_view(*description) : texts::kAdapterInfoUnknown);
    auto ended = co_await ble_scan_loop(scan, adapter);
    if (!ended) push_ble_debug_log(app, texts::kTagScanError, ended.error().text);
  }
  scan.running->finish(scan.generation);
}

}  // namespace collector::ble
