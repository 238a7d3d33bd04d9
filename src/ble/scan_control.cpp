#include "ble/scan_control.h"

#include "ble/central/bounded.h"
#include "ble/idle_links.h"
#include "ble/init_worker.h"
#include "ble/scan.h"
#include "ble/texts.h"
#include "ble/trace.h"

namespace collector::ble {
namespace {

// Loads the stored names into the emptied registry. A failure (a poisoned lock, a broken
// database) leaves the registry empty and the scan starts anyway.
void load_stored_names(const LinkHost& host, DeviceRegistry& registry) {
  auto loaded = host.load_stored_names([&](const std::string& id, const auto& update) {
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

Status ble_start_scan(std::shared_ptr<const LinkHost> host, std::shared_ptr<ScanRunning> running, LinkStates states) {
  const auto generation = running->try_start();
  if (!generation) {
    push_ble_debug_log(*host, texts::kTagScanInfo, texts::kScanAlreadyRunning);
    return {};
  }
  host->log_info(texts::kLogScanStarted);
  states.registry->clear();
  load_stored_names(*host, *states.registry);
  auto strand = states.link->strand;
  ScanHandles scan{std::move(host), std::move(states), std::move(running), *generation};
  asio::co_spawn(strand, ble_scan_task(std::move(scan)), asio::detached);
  return {};
}

Status ble_stop_scan(const LinkHost& host, ScanRunning& running) {
  // Said before the flag is cleared: the loop ends, and says so, as soon as it sees the flag, and
  // the trace must read request first. Stops come one at a time (the command lane).
  if (!running.is_set()) return {};
  push_ble_debug_log(host, texts::kTagScanStopReq, texts::kScanStopRequested);
  host.log_info(texts::kLogScanStopRequested);
  running.clear();
  return {};
}

awaitable<void> ble_scan_task(ScanHandles scan) {
  // The previous scan's task may still be winding down (a stop followed at once by a start): its
  // loop sees that its generation ended within one pass and stops its discovery; only then may
  // this scan start one.
  auto slot = co_await scan.running->task_slot.lock();

  asio::co_spawn(scan.states.link->strand, ble_device_init_task(scan), asio::detached);
  asio::co_spawn(scan.states.link->strand, release_idle_links(scan), asio::detached);

  const LinkHost& host = *scan.host;
  auto adapters = co_await scan.states.link->central->adapters();
  if (!adapters) {
    push_ble_debug_log(host, texts::kTagScanError, texts::fill_text(texts::kAdapterListFailed, {adapters.error().text}));
  } else if (adapters->empty()) {
    push_ble_debug_log(host, texts::kTagScanError, texts::kNoAdapterFound);
    // The platform may know more than "none" (no Bluetooth service at all): the trace says so.
    if (auto reason = scan.states.link->central->empty_list_reason(); !reason.empty())
      push_ble_debug_log(host, texts::kTagScanError, reason);
  } else {
    // Every call of the scan, the worker and the device commands goes through the bound.
    const std::shared_ptr<central::Adapter> adapter =
        central::bounded_adapter(adapters->front(), scan.states.link->call_limit);
    adapters->clear();
    {
      auto guard = co_await scan.states.adapter_state->mutex.lock();
      scan.states.adapter_state->adapter = adapter;
    }
    auto description = co_await adapter->description();
    push_ble_debug_log(host, texts::kTagAdapterInfo,
                       description ? std::string_view(*description) : texts::kAdapterInfoUnknown);
    auto ended = co_await ble_scan_loop(scan, adapter);
    if (!ended) push_ble_debug_log(host, texts::kTagScanError, ended.error().text);
  }
  scan.running->finish(scan.generation);
}

}  // namespace collector::ble
