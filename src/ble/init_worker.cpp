#include "ble/init_worker.h"

namespace collector::ble {

awaitable<void> ble_device_init_task(ScanHandles) { co_return; }

}  // namespace collector::ble
