/*
 * Gathers the backend, the simulated world and the key setting through the lookup it is handed, so
 * a caller can replace the process environment; a backend that cannot be chosen is the one error.
 */
#include "shell/ble_settings.h"

#include <cstdlib>

namespace collector::shell {

Result<ble::BleSettings> read_ble_settings(std::span<const std::string_view> args, const EnvLookup& getenv) {
  const auto variable = [&](std::string_view name) { return getenv(std::string(name).c_str()); };
  const auto backend_env = variable(ble::central::kBleBackendEnv);
  std::optional<std::string_view> backend_value;
  // This views the characters of backend_env, which must therefore outlive the choice below.
  if (backend_env) backend_value = *backend_env;
  auto backend = ble::central::choose_ble_backend(args, backend_value);
  if (!backend) return fail(std::move(backend).error());

  ble::BleSettings settings;
  settings.backend = *backend;
  // An empty world variable counts as unset, while the key setting is passed on even when empty.
  if (auto world = variable(ble::central::kSimWorldEnv); world && !world->empty()) settings.sim_world = *world;
  settings.key_env = variable(ble::kAdvKeyEnv);
  return settings;
}

Result<ble::BleSettings> read_ble_settings(std::span<const std::string_view> args) {
  return read_ble_settings(args, [](const char* name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
  });
}

}  // namespace collector::shell
