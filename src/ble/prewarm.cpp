#include "ble/prewarm.h"

#include "ble/gatt_lookup.h"
#include "ble/held_device.h"
#include "ble/idle_links.h"

namespace collector::ble {
namespace {

// Ends a prewarm on every way out of its task, the exceptional ones included: the entry goes
// first, then the waiters wake (they look at the map again and must not find it).
struct PrewarmEnd {
  std::shared_ptr<PrewarmState> prewarm;
  std::string device_id;
  std::shared_ptr<LatchedSignal> done;

  PrewarmEnd(std::shared_ptr<PrewarmState> p, std::string id, std::shared_ptr<LatchedSignal> d)
      : prewarm(std::move(p)), device_id(std::move(id)), done(std::move(d)) {}
  PrewarmEnd(const PrewarmEnd&) = delete;
  PrewarmEnd& operator=(const PrewarmEnd&) = delete;
  ~PrewarmEnd() {
    prewarm->end(device_id, done);
    done->fire();
  }
};

awaitable<void> ble_prewarm_task(std::shared_ptr<BleLink> link, std::shared_ptr<PrewarmState> prewarm,
                                 std::shared_ptr<central::Adapter> adapter, std::string device_id,
                                 std::shared_ptr<GattGate> gatt_gate, std::shared_ptr<AdapterState> adapter_state,
                                 std::shared_ptr<LatchedSignal> done) {
  const PrewarmEnd end{std::move(prewarm), device_id, std::move(done)};
  // Destroyed before `end`: the gate is free by the time the waiters wake.
  auto gate = co_await take_gatt_turn(*gatt_gate, *link, device_id);
  co_await release_held_gatt(*adapter_state, *adapter, device_id);

  auto resolved = co_await resolve_peripheral_with_retry(*link, *adapter, device_id);
  if (!resolved) co_return;
  central::Peripheral& peripheral = *resolved->peripheral;
  if (has_gatt_characteristics(peripheral)) co_return;
  auto connected = co_await peripheral.is_connected();
  if (!connected || !*connected) {
    if (auto status = co_await peripheral.connect(); !status) co_return;
  }
  // Whatever discovery finds, the prewarm is over; a missing characteristic is the next
  // exchange's to handle.
  auto discovered = co_await ble_discover_services_retry(*link, peripheral);
  (void)discovered;  // nobody waits for a prewarm's outcome
}

}  // namespace

void spawn_ble_prewarm(std::shared_ptr<BleLink> link, std::shared_ptr<PrewarmState> prewarm,
                       std::shared_ptr<central::Adapter> adapter, std::string device_id,
                       std::shared_ptr<GattGate> gatt_gate, std::shared_ptr<AdapterState> adapter_state) {
  auto done = prewarm->try_begin(device_id);
  if (!done) return;
  auto strand = link->strand;
  asio::co_spawn(strand,
                 ble_prewarm_task(std::move(link), std::move(prewarm), std::move(adapter), std::move(device_id),
                                  std::move(gatt_gate), std::move(adapter_state), std::move(done)),
                 asio::detached);
}

awaitable<void> wait_prewarm_finished(const PrewarmState& prewarm, std::string_view device_id) {
  // The signal is latched: a prewarm that ends between the look-up and the wait wakes it all the same.
  while (auto done = prewarm.find(device_id)) co_await done->wait();
}

}  // namespace collector::ble
