#pragma once
// Idle links. The prewarm and the initialisation worker leave every counter they touch connected,
// and BlueZ keeps a link until it is told otherwise. Controllers allow only a few LE links at
// once, and counters of this kind commonly stop advertising while connected, which freezes the
// lap counts the scan collects. So a device whose link no turn at GattGate has used for
// `BleLink::idle_link_release` is disconnected, unless it is the held device (kept open for the
// next command to it); the next exchange connects it again, and the characteristics its
// peripheral keeps spare it a second discovery.
//
// The time is 3 s: longer than the worker needs between a device's prewarm and its turn while
// counters arrive one at a time (a 250 ms pass and one exchange), so that work is not thrown away;
// short beside how long a lap count may stand still unnoticed (the page samples once a minute at
// the most), and short enough that links do not pile up beyond a controller's few when many
// counters appear together.

#include <string>

#include "ble/scan.h"
#include "ble/states.h"
#include "common/async.h"

namespace collector::ble {

// A turn at GattGate for one device; when it ends the device's link counts as idle from then on.
class GattTurn {
 public:
  GattTurn(AsyncMutex::Guard guard, GattGate& gate, const Clock& clock, std::string device_id)
      : guard_(std::move(guard)), gate_(&gate), clock_(&clock), device_id_(std::move(device_id)) {}
  GattTurn(GattTurn&&) = default;
  GattTurn& operator=(GattTurn&&) = delete;
  ~GattTurn() {
    if (guard_.owns_lock()) gate_->note_turn_end(device_id_, clock_->mono_now());
  }

 private:
  AsyncMutex::Guard guard_;
  GattGate* gate_;
  const Clock* clock_;
  std::string device_id_;
};

// Waits for GattGate, for talking to `device_id`.
awaitable<GattTurn> take_gatt_turn(GattGate& gate, const BleLink& link, std::string_view device_id);

// Runs beside a scan's loop until the scan ends: every half second, when GattGate is free (it
// never waits for it), disconnects the devices idle for longer than the link's release time,
// except the held device.
awaitable<void> release_idle_links(ScanHandles scan);

}  // namespace collector::ble
