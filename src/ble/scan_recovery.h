#pragma once
// The scan's way back when the platform takes its adapter away while a collection runs: the
// Bluetooth service restarts (an upgrade, a crash) or the adapter is unplugged or enumerated anew
// on resume. The adapter's event stream then ends without a stop from the user. Ending the scan
// there would leave the page collecting nothing while it says it collects; so the scan says why it
// was interrupted, waits until the service and a powered adapter are back, and scans again.

#include <memory>
#include <optional>

#include "ble/central/central.h"
#include "ble/scan.h"
#include "common/async.h"

namespace collector::ble {

// What a scan runs on: the adapter (bounded, as stored in AdapterState), its scan session and its
// event stream.
struct ScanParts {
  std::shared_ptr<central::Adapter> adapter;
  std::unique_ptr<central::ScanSession> session;
  central::EventStream events;
};

// After the event stream of `lost_adapter` ended without a stop: closes `lost`, its scan session
// (the platform ended it already), traces `scan_error` with the cause, then waits for a change among the adapters the
// platform reports, or for a back-off (BleLink::adapter_retry_first, doubling), and lists them
// again, until the first powered adapter is there. On it the scan starts again with `filter`;
// AdapterState takes the adapter, the held device is forgotten and so are the idle links of the
// lost one (their links went with it); `adapter_info` and `scan_start` say so. None when the scan
// was stopped meanwhile (seen once per pass, as the loop sees it) or the backend shut down.
awaitable<std::optional<ScanParts>> reopen_lost_scan(const ScanHandles& scan, const central::ScanFilter& filter,
                                                     std::shared_ptr<central::Adapter> lost_adapter,
                                                     std::unique_ptr<central::ScanSession> lost);

}  // namespace collector::ble
