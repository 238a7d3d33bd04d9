#pragma once
// The connection prewarm: at a counter's first decoded advertisement the scan loop asks for one
// background connect-and-discover of that device, so that its initialisation and the user's first
// command find it connected with its characteristics known. It reports nothing: whoever needs the
// device later connects and discovers on its own when the prewarm did not get that far.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ble/central/central.h"
#include "ble/states.h"
#include "common/async.h"

namespace collector::ble {

// How long the initialisation worker waits for a device's prewarm before it goes on anyway.
inline constexpr std::chrono::seconds kPrewarmWaitLimit{60};

// Returns at once. Starts the device's prewarm on the link's strand unless one runs already. The
// prewarm holds GattGate from its start to its end, so it takes turns with the device commands,
// the initialisation worker and the other prewarms.
void spawn_ble_prewarm(std::shared_ptr<BleLink> link, std::shared_ptr<PrewarmState> prewarm,
                       std::shared_ptr<central::Adapter> adapter, std::string device_id,
                       std::shared_ptr<GattGate> gatt_gate, std::shared_ptr<AdapterState> adapter_state);

// Returns once no prewarm of `device_id` runs (at once when none does). Holds no lock while it waits.
awaitable<void> wait_prewarm_finished(const PrewarmState& prewarm, std::string_view device_id);

}  // namespace collector::ble
