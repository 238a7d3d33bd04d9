/*
 * Chooses the BLE backend from the command line or environment and opens it. For BlueZ the central
 * is returned directly; for the simulation a world is loaded or created first, set ticking, and
 * then asked for its central.
 */
#include "ble/central/backend.h"

#include "ble/central/bluez/bluez_central.h"
#include "ble/central/sim/world_json.h"

namespace collector::ble::central {
namespace {

// The second argument names the setting at fault in the error text.
Result<BleBackend> backend_named(std::string_view name, std::string_view where) {
  if (name == "bluez") return BleBackend::kBluez;
  if (name == "sim") return BleBackend::kSim;
  return fail(std::string(where) + " must be bluez or sim");
}

}  // namespace

Result<BleBackend> choose_ble_backend(std::span<const std::string_view> args, std::optional<std::string_view> env_value) {
  std::optional<std::string_view> flag;
  for (auto arg : args)
    if (arg.substr(0, kBleBackendFlag.size()) == kBleBackendFlag) flag = arg.substr(kBleBackendFlag.size());
  // An empty "--ble=" is an error, whereas an empty environment value counts as unset.
  if (flag) return backend_named(*flag, "--ble");
  if (env_value && !env_value->empty()) return backend_named(*env_value, kBleBackendEnv);
  return BleBackend::kBluez;
}

Result<std::shared_ptr<Central>> open_central(const CentralSetup& setup) {
  if (setup.backend == BleBackend::kBluez) return bluez::open_bluez_central();
  const AdvertisementKey key = setup.key ? *setup.key : built_in_advertisement_key();
  std::shared_ptr<sim::SimWorld> world;
  if (setup.sim_world && !setup.sim_world->empty()) {
    auto loaded = sim::load_sim_world(*setup.sim_world, *setup.clock, setup.executor, key);
    if (!loaded) return fail(loaded.error());
    world = std::move(*loaded);
  } else {
    world = sim::SimWorld::create(*setup.clock, setup.executor, key);
    // Without an adapter the default world would have nothing to scan with.
    world->add_adapter();
  }
  world->start_ticking();
  // Written on the simulated path only; for BlueZ the caller's variable keeps the value it had.
  if (setup.reply_wait_divisor) *setup.reply_wait_divisor = world->reply_wait_divisor();
  return world->central();
}

}  // namespace collector::ble::central
