#pragma once
// The device-initialisation worker: one per scan, it takes the queued counters in turn, sets each
// one's clock and reads its name, and then marks it ready for the device commands, stores its name
// and, once the name is stored, tells the page. A failed attempt is reported to nobody: the device
// stays queued and is tried again 30 passes later.

#include <chrono>
#include <cstdint>

#include "ble/scan.h"
#include "common/async.h"

namespace collector::ble {

inline constexpr std::chrono::milliseconds kInitPassPause{250};
inline constexpr std::uint64_t kInitRetryPasses = 30;

// Runs until it sees at the start of a pass that its scan no longer runs; an attempt that has
// begun is always finished first.
awaitable<void> ble_device_init_task(ScanHandles scan);

}  // namespace collector::ble
