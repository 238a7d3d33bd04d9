#include "ble/scan_recovery.h"

#include <algorithm>

#include "ble/central/bounded.h"
#include "ble/texts.h"
#include "ble/trace.h"

namespace collector::ble {
namespace {

using Adapters = std::vector<std::shared_ptr<central::Adapter>>;

// Why the events of `lost` ended, as a listing made right after tells it.
awaitable<std::string> interruption_cause(const Result<Adapters>& listing, const central::Central& central,
                                          central::Adapter& lost) {
  if (!listing) co_return texts::fill_text(texts::kAdapterListFailed, {listing.error().text});
  if (listing->empty()) {
    if (auto reason = central.empty_list_reason(); !reason.empty())
      co_return texts::fill_text(texts::kInterruptServiceGone, {reason});
  }
  auto still_there = co_await lost.power();
  co_return std::string(still_there ? texts::kInterruptEventsEnded : texts::kInterruptAdapterGone);
}

// The first adapter of the list that is powered on, bounded as the link keeps it; none when no
// adapter is.
awaitable<std::shared_ptr<central::Adapter>> first_powered(const BleLink& link, const Adapters& adapters) {
  for (const auto& listed : adapters) {
    std::shared_ptr<central::Adapter> adapter = central::bounded_adapter(listed, link.call_limit);
    auto power = co_await adapter->power();
    if (power && *power == central::AdapterPower::kPoweredOn) co_return adapter;
  }
  co_return nullptr;
}

// Starts the scan on `adapter` and makes it the link's adapter. None, traced, when it cannot scan.
awaitable<std::optional<ScanParts>> start_on(const ScanHandles& scan, const central::ScanFilter& filter,
                                             std::shared_ptr<central::Adapter> adapter) {
  const LinkHost& host = *scan.host;
  auto session = co_await adapter->start_scan(filter);
  if (!session) {
    push_ble_debug_log(host, texts::kTagScanError, texts::fill_text(texts::kScanReopenFailed, {session.error().text}));
    co_return std::nullopt;
  }
  auto events = co_await adapter->events();
  if (!events) {
    auto stopped = co_await (*session)->stop();
    (void)stopped;  // the events' failure is the one to tell
    push_ble_debug_log(host, texts::kTagScanError, texts::fill_text(texts::kScanReopenFailed, {events.error().text}));
    co_return std::nullopt;
  }
  // Device commands, the worker and the idle-link check take the adapter from here. The held link
  // and every idle one went with the old adapter.
  {
    auto guard = co_await scan.states.adapter_state->mutex.lock();
    scan.states.adapter_state->adapter = adapter;
    scan.states.adapter_state->held_device_id.reset();
  }
  scan.states.gatt_gate->forget_all();
  auto description = co_await adapter->description();
  push_ble_debug_log(host, texts::kTagAdapterInfo,
                     description ? std::string_view(*description) : texts::kAdapterInfoUnknown);
  push_ble_debug_log(host, texts::kTagScanStart, texts::kScanResumedAfterInterruption);
  co_return ScanParts{std::move(adapter), std::move(*session), std::move(*events)};
}

}  // namespace

awaitable<std::optional<ScanParts>> reopen_lost_scan(const ScanHandles& scan, const central::ScanFilter& filter,
                                                     std::shared_ptr<central::Adapter> lost_adapter,
                                                     std::unique_ptr<central::ScanSession> lost) {
  const BleLink& link = *scan.states.link;
  central::Central& central = *link.central;
  auto closed = co_await lost->stop();
  (void)closed;  // the platform ended that discovery already
  lost.reset();

  // Opened before the first listing, so that no change between the two is missed.
  auto changes = central.adapter_changes();
  auto listing = co_await central.adapters();
  const std::string cause = co_await interruption_cause(listing, central, *lost_adapter);
  lost_adapter.reset();
  push_ble_debug_log(*scan.host, texts::kTagScanError, texts::fill_text(texts::kScanInterrupted, {cause}));

  std::chrono::steady_clock::duration retry = link.adapter_retry_first;
  for (;;) {
    if (listing) {
      auto adapter = co_await first_powered(link, *listing);
      listing->clear();
      if (!scan.still_running()) co_return std::nullopt;
      if (adapter) {
        auto parts = co_await start_on(scan, filter, std::move(adapter));
        if (parts) co_return parts;
      }
    }
    // Until the platform reports a change, or the back-off has passed: listing the adapters now
    // and then covers a change it could not report. The flag is read once per pass.
    const auto until = std::chrono::steady_clock::now() + retry;
    bool changed = false;
    while (!changed) {
      if (!scan.still_running()) co_return std::nullopt;
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      const std::chrono::steady_clock::duration pass = link.scan_pass_wait;
      auto next = co_await changes.next_for(std::min(left, pass));
      if (next.status == central::NextStatus::kEnded) co_return std::nullopt;  // the backend shut down
      changed = next.status == central::NextStatus::kItem;
    }
    const std::chrono::steady_clock::duration longest = link.adapter_retry_longest;
    retry = changed ? std::chrono::steady_clock::duration(link.adapter_retry_first) : std::min(retry * 2, longest);
    listing = co_await central.adapters();
  }
}

}  // namespace collector::ble
