#include "ble/device_commands.h"

#include "ble/device_event.h"
#include "ble/device_exchange.h"
#include "ble/gatt_lookup.h"
#include "ble/held_device.h"
#include "ble/idle_links.h"
#include "ble/readiness.h"
#include "ble/texts.h"
#include "common/text.h"

namespace collector::ble {

namespace {

// The prelude up to the adapter: the trimmed id, ready in the registry, with a stored adapter.
struct Target {
  std::string device_id;
  std::shared_ptr<central::Adapter> adapter;
};

// The prelude: the trimmed id, ready in the registry; for the rename, `name` passes the name rules
// (replaced by the trimmed name); then the stored adapter, or `adapter_missing`.
awaitable<Result<Target>> prelude(std::string_view raw_id, const DeviceRegistry& registry, AdapterState& adapter_state,
                                  std::string_view adapter_missing, std::string* name = nullptr) {
  std::string id(trim(raw_id));
  if (id.empty()) co_return fail(std::string(texts::kDeviceIdEmpty));
  if (auto ready = check_device_ready(registry, id); !ready) co_return fail(std::move(ready).error());
  if (name) {
    auto valid = validate_device_name(*name);
    if (!valid) co_return fail(std::move(valid).error());
    *name = std::move(*valid);
  }
  std::shared_ptr<central::Adapter> adapter;
  {
    auto guard = co_await adapter_state.mutex.lock();
    adapter = adapter_state.adapter;
  }
  if (!adapter) co_return fail(std::string(adapter_missing));
  co_return Target{std::move(id), std::move(adapter)};
}

// The clock and LED commands from the gate on: the gate taken, another held device released, the
// exchange run and, when `outcome` makes it a success, this device held, all before the gate is
// given back. The request is built once the gate is ours, so a wait for it does not make the
// clock's time late.
awaitable<Result<std::string>> exchange_and_hold(const BleLink& link, AdapterState& adapter_state, GattGate& gate,
                                                 const Target& target, std::function<DeviceRequest()> build,
                                                 std::function<void()> on_written,
                                                 Result<std::string> (*outcome)(Result<std::string>)) {
  auto turn = co_await take_gatt_turn(gate, link, target.device_id);
  co_await release_held_gatt(adapter_state, *target.adapter, target.device_id);
  const auto request = build();
  auto reply = co_await ble_device_exchange(link, *target.adapter, target.device_id, request, std::move(on_written));
  auto answer = outcome(std::move(reply));
  if (answer) co_await hold_gatt_device(adapter_state, target.device_id);
  co_return answer;
}

Result<std::string> sync_outcome(Result<std::string> reply) {
  if (!reply) return reply;
  return std::string(texts::kSyncTimeDone);
}

// A flash whose reply did not come in time counts as done: the page was told it started.
Result<std::string> flash_outcome(Result<std::string> reply) {
  if (reply) return texts::fill_text(texts::kFlashLedDone, {trim(*reply)});
  if (reply.error().kind == ErrorKind::kReplyTimedOut) return std::string();
  return reply;
}

}  // namespace

awaitable<Result<std::string>> ble_sync_device_time(std::string device_id, std::shared_ptr<AdapterState> adapter_state,
                                                    std::shared_ptr<GattGate> gatt_gate,
                                                    std::shared_ptr<DeviceRegistry> registry,
                                                    std::shared_ptr<BleLink> link) {
  auto target = co_await prelude(device_id, *registry, *adapter_state, texts::kAdapterMissingSync);
  if (!target) co_return fail(std::move(target).error());
  co_return co_await exchange_and_hold(*link, *adapter_state, *gatt_gate, *target,
                                       [&link] { return set_date_request(link->clock); }, {}, sync_outcome);
}

awaitable<Result<std::string>> ble_flash_device_led(std::shared_ptr<const LinkHost> host, std::string device_id,
                                                    std::shared_ptr<AdapterState> adapter_state,
                                                    std::shared_ptr<GattGate> gatt_gate,
                                                    std::shared_ptr<DeviceRegistry> registry,
                                                    std::shared_ptr<BleLink> link) {
  auto target = co_await prelude(device_id, *registry, *adapter_state, texts::kAdapterMissingFlash);
  if (!target) co_return fail(std::move(target).error());
  auto announce = [&host, &target] { host->emit(texts::kEventFlashLedStarted, Json{{"deviceId", target->device_id}}); };
  co_return co_await exchange_and_hold(*link, *adapter_state, *gatt_gate, *target, flash_led_request, announce,
                                       flash_outcome);
}

awaitable<Status> ble_set_device_name(std::shared_ptr<const LinkHost> host, std::string device_id, std::string name,
                                      std::shared_ptr<AdapterState> adapter_state, std::shared_ptr<GattGate> gatt_gate,
                                      std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<BleLink> link) {
  // Taken at the start: a factory reset while the command runs drops its profile write.
  const std::uint64_t profile_generation = link->profiles->generation();
  auto found = co_await prelude(device_id, *registry, *adapter_state, texts::kAdapterMissingRename, &name);
  if (!found) co_return fail(std::move(found).error());
  const Target& target = *found;
  const std::string& new_name = name;

  // The gate is held until the new name is everywhere, so a command waiting for it sees it.
  auto turn = co_await take_gatt_turn(*gatt_gate, *link, target.device_id);
  const auto request = set_name_request(new_name);
  auto reply = co_await ble_device_exchange(*link, *target.adapter, target.device_id, request);
  if (!reply) co_return fail(std::move(reply).error());

  registry->update(target.device_id, [&](DeviceRegistryEntry& entry) { entry.name = new_name; });
  // Behind any profile write queued before it (an initialisation's), so the new name is the one
  // that stays; awaited, so a command waiting for the gate finds it stored. A failure is dropped:
  // the device has the name, and the profile catches up at the next rename or initialisation.
  auto stored = link->profiles->store(host, target.device_id, new_name, profile_generation);
  co_await stored->wait();
  emit_device_name_updated(*host, target.device_id, new_name);
  if (auto peripheral = co_await find_peripheral_by_id(*target.adapter, target.device_id))
    co_await emit_pelmora_device(*host, *target.adapter, *registry, peripheral->id());
  co_return Status{};
}

}  // namespace collector::ble
