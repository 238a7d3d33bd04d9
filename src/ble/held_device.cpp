/*
 * Keeps the link of one device open and lets it go when another is to be used. The release copies
 * the record under the lock, disconnects without it, and locks again to clear the record only if
 * it still equals the copy. Recording a device is a separate call.
 */
#include "ble/held_device.h"

#include "ble/gatt_lookup.h"

namespace collector::ble {

awaitable<void> disconnect_previous_gatt(central::Adapter& adapter, std::string_view device_id) {
  auto peripheral = co_await find_peripheral_by_id(adapter, device_id);
  if (!peripheral) co_return;
  auto connected = co_await peripheral->is_connected();
  if (!connected || !*connected) co_return;
  auto dropped = co_await peripheral->disconnect();
  (void)dropped;  // nothing to report to: the next connect to either device says whether it works
}

awaitable<void> release_held_gatt(AdapterState& state, central::Adapter& adapter, std::string_view device_id) {
  std::optional<std::string> held;
  {
    // This guard has to end with the scope: the same mutex is locked again below, which would
    // otherwise wait for itself.
    auto guard = co_await state.mutex.lock();
    held = state.held_device_id;
  }
  if (!held || *held == device_id) co_return;
  co_await disconnect_previous_gatt(adapter, *held);
  auto guard = co_await state.mutex.lock();
  if (state.held_device_id == held) state.held_device_id.reset();
}

awaitable<void> hold_gatt_device(AdapterState& state, std::string_view device_id) {
  auto guard = co_await state.mutex.lock();
  state.held_device_id = std::string(device_id);
}

}  // namespace collector::ble
