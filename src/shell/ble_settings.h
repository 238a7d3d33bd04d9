#pragma once
// The BLE settings of one run, read at start-up: the backend ("--ble=bluez|sim" on the command
// line, else COLLECTOR_BLE, else bluez), the simulated world (COLLECTOR_SIM_WORLD) and the
// advertisement key (COLLECTOR_ADV_KEY; the key file and the build's key are the setup hook's).

#include <span>
#include <string_view>

#include "ble/link_setup.h"
#include "common/result.h"
#include "shell/paths.h"

namespace collector::shell {

// `args` are the command-line arguments; only "--ble=…" is looked at. An unknown backend name is
// an error, which start-up treats as fatal.
Result<ble::BleSettings> read_ble_settings(std::span<const std::string_view> args, const EnvLookup& getenv);
Result<ble::BleSettings> read_ble_settings(std::span<const std::string_view> args);  // the process environment

}  // namespace collector::shell
