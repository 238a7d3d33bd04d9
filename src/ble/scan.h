#pragma once
// One scan from start to end: the scan task that `ble_start_scan` spawns, and the scan loop it
// runs. Both run on the BLE link's strand and report only through the debug trace.

#include <cstdint>
#include <memory>

#include "ble/central/central.h"
#include "ble/host.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

// What a scan's tasks hold: the application through its host, the link with its shared states,
// and the scan's generation in `running`.
struct ScanHandles {
  std::shared_ptr<const LinkHost> host;
  LinkStates states;
  std::shared_ptr<ScanRunning> running;
  std::uint64_t generation = 0;

  // Whether this scan still runs: the loop and the worker test it once per pass.
  bool still_running() const { return running->is_current(generation); }
};

// The scan task: spawns the device-initialisation worker, takes the first adapter and stores it
// in AdapterState, traces it, runs the scan loop, and at its end clears `running` for its own
// generation. Every failure becomes a `scan_error` trace line.
awaitable<void> ble_scan_task(ScanHandles scan);

// The scan loop on `adapter`: starts scanning, traces `scan_start`, listens to the adapter's
// events until the scan no longer runs, then stops scanning and traces `scan_stop`. When the
// event stream ends without a stop (the platform took the adapter away), the scan goes on, on the
// first powered adapter once there is one again (scan_recovery.h). An error text when scanning
// could not start or the events could not be obtained (the scan is stopped again in that case).
awaitable<Status> ble_scan_loop(const ScanHandles& scan, const std::shared_ptr<central::Adapter>& adapter);

}  // namespace collector::ble
