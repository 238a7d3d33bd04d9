#pragma once
// Setting up the BLE link at start-up: the backend, the simulated world and the advertisement key
// come from the command line and the environment (see README.md); the link is opened once, when
// the application is built, and handed to the commands as a managed state.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ble/central/backend.h"
#include "ble/states.h"
#include "common/clock.h"
#include "common/result.h"

namespace collector::ble {

struct BleSettings {
  central::BleBackend backend = central::BleBackend::kBluez;
  std::optional<std::filesystem::path> sim_world;  // COLLECTOR_SIM_WORLD
  std::optional<std::string> key_env;              // COLLECTOR_ADV_KEY as read; never shown
  const Clock* clock = &system_clock();
  std::chrono::milliseconds scan_pass_wait{550};
};

// Loads the advertisement key (COLLECTOR_ADV_KEY, else "adv_key" in `app_data_dir`, else the
// build's key) and opens the central. The error texts never carry the key.
Result<std::shared_ptr<BleLink>> open_ble_link(const BleSettings& settings,
                                               const std::optional<std::filesystem::path>& app_data_dir,
                                               asio::any_io_executor executor);

}  // namespace collector::ble
