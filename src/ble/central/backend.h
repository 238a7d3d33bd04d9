#pragma once
// Which BLE backend the process runs on, and opening it. The choice is a run-time setting:
// "--ble=bluez|sim" on the command line, else the environment variable COLLECTOR_BLE, else bluez.
// The simulated backend reads its world from the JSON file named by COLLECTOR_SIM_WORLD (see
// sim/world_json.h); without one it is a world of one adapter and no counter.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ble/central/adv_key.h"
#include "ble/central/central.h"
#include "common/clock.h"
#include "common/result.h"

namespace collector::ble::central {

enum class BleBackend { kBluez, kSim };

inline constexpr std::string_view kBleBackendFlag = "--ble=";
inline constexpr std::string_view kBleBackendEnv = "COLLECTOR_BLE";
inline constexpr std::string_view kSimWorldEnv = "COLLECTOR_SIM_WORLD";

// `args` are the command-line arguments (the program name may be among them; only "--ble=…" is
// looked at, the last one wins); `env_value` is COLLECTOR_BLE. An unknown name is an error.
Result<BleBackend> choose_ble_backend(std::span<const std::string_view> args, std::optional<std::string_view> env_value);

struct CentralSetup {
  BleBackend backend = BleBackend::kBluez;
  const Clock* clock = &system_clock();
  asio::any_io_executor executor;  // the async run time's executor; the simulated world ticks on it
  const AdvertisementKey* key = nullptr;  // the counters' key, for the simulated world's broadcasts
  std::optional<std::filesystem::path> sim_world;  // COLLECTOR_SIM_WORLD
  // When given, receives the simulated world's reply-wait divisor (sim/world.h); 1 otherwise.
  unsigned* reply_wait_divisor = nullptr;
};

// Opens the chosen backend. The simulated world starts ticking on the executor at once; BlueZ is
// not asked anything before the adapters are first listed.
Result<std::shared_ptr<Central>> open_central(const CentralSetup& setup);

}  // namespace collector::ble::central
