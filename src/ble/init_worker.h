#pragma once
// The device-initialisation worker: one per scan, it connects each newly decoded counter, sets
// its clock and reads its name. Until the GATT exchange is part of the build the worker ends at
// once, and devices stay queued and not ready.

#include "ble/scan.h"
#include "common/async.h"

namespace collector::ble {

awaitable<void> ble_device_init_task(ScanHandles scan);

}  // namespace collector::ble
