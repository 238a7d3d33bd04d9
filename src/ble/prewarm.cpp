#include "ble/prewarm.h"

namespace collector::ble {

void spawn_ble_prewarm(std::shared_ptr<BleLink>, std::shared_ptr<PrewarmState>, std::shared_ptr<central::Adapter>,
                       std::string, std::shared_ptr<GattGate>, std::shared_ptr<AdapterState>) {}

}  // namespace collector::ble
