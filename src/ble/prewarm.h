#pragma once
// The connection prewarm: at a counter's first decoded advertisement the scan loop asks for one
// background connect-and-discover of that device, so that its initialisation and the user's first
// command find it connected. Until the GATT exchange is part of the build it does nothing.

#include <memory>
#include <string>

#include "ble/central/central.h"
#include "ble/states.h"

namespace collector::ble {

// Returns at once; the prewarm, when there is one, runs as its own task on the link's strand.
void spawn_ble_prewarm(std::shared_ptr<BleLink> link, std::shared_ptr<PrewarmState> prewarm,
                       std::shared_ptr<central::Adapter> adapter, std::string device_id,
                       std::shared_ptr<GattGate> gatt_gate, std::shared_ptr<AdapterState> adapter_state);

}  // namespace collector::ble
