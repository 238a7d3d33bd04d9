/*
 * Gives out turns at the gate and, while a scan runs, closes links that no turn has used lately.
 * The end of a turn is the moment from which the release loop measures idleness. The loop holds
 * the gate itself while it disconnects.
 */
#include "ble/idle_links.h"

#include "ble/held_device.h"

namespace collector::ble {

namespace {
constexpr std::chrono::milliseconds kIdleCheckEvery{500};
}

awaitable<GattTurn> take_gatt_turn(GattGate& gate, const BleLink& link, std::string_view device_id) {
  auto guard = co_await gate.mutex.lock();
  co_return GattTurn(std::move(guard), gate, link.clock, std::string(device_id));
}

awaitable<void> release_idle_links(ScanHandles scan) {
  GattGate& gate = *scan.states.gatt_gate;
  while (scan.still_running()) {
    co_await sleep_for(kIdleCheckEvery);
    // The scan may have ended during the sleep.
    if (!scan.still_running()) break;
    // Free gate: no exchange, prewarm or initialisation talks to any device now.
    auto turn = gate.mutex.try_lock();
    if (!turn) continue;
    const auto idle = gate.idle_before(scan.states.link->clock.mono_now() - scan.states.link->idle_link_release);
    if (idle.empty()) continue;
    std::shared_ptr<central::Adapter> adapter;
    std::optional<std::string> held;
    {
      auto guard = co_await scan.states.adapter_state->mutex.lock();
      adapter = scan.states.adapter_state->adapter;
      held = scan.states.adapter_state->held_device_id;
    }
    if (!adapter) continue;
    for (const auto& id : idle) {
      // Skipped without being forgotten, so a later pass can still release it once another device
      // is held.
      if (id == held) continue;
      co_await disconnect_previous_gatt(*adapter, id);
      gate.forget(id);
    }
  }
}

}  // namespace collector::ble
