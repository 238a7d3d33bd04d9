#pragma once
// Scan control: the three commands with which the page starts and stops a collection's scan.

#include <memory>

#include "ble/host.h"
#include "ble/states.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble {

// `ble_check_adapter`: whether the first adapter can scan (a scan is started and stopped at
// once). Fails with one of the three probe texts; changes no shared state and traces nothing.
awaitable<Status> ble_check_adapter(std::shared_ptr<BleLink> link);

// `ble_start_scan`: claims `running`; when a scan runs already, traces `scan_info` and does
// nothing else. Otherwise logs "BLE scan started", empties the registry, loads the stored names
// into it and spawns the scan task on the link's strand. Answers at once and never fails.
Status ble_start_scan(std::shared_ptr<const LinkHost> host, std::shared_ptr<ScanRunning> running, LinkStates states);

// `ble_stop_scan`: clears `running`; when a scan ran, traces `scan_stop_req` and logs "BLE scan
// stop requested". Waits for nothing: the scan loop and the worker end at their next pass.
Status ble_stop_scan(const LinkHost& host, ScanRunning& running);

}  // namespace collector::ble
