#include "ble/init_worker.h"

#include <limits>
#include <memory>
#include <optional>

#include "ble/device_event.h"
#include "ble/device_exchange.h"
#include "ble/device_request.h"
#include "ble/gatt_lookup.h"
#include "ble/held_device.h"
#include "ble/idle_links.h"
#include "ble/metrics.h"
#include "ble/prewarm.h"
#include "ble/readiness.h"
#include "ble/texts.h"
#include "ble/trace.h"

namespace collector::ble {
namespace {

// Both requests over one connection. The clock text is read after subscribing, just before its
// write. A timing sample only for an exchange that got both replies.
awaitable<Result<std::string>> clock_and_name_exchange(const BleLink& link, central::Adapter& adapter,
                                                       const std::string& id, DeviceRegistry& registry,
                                                       MetricsStore& metrics) {
  auto channel = co_await open_device_channel(link, adapter, id);
  if (!channel) co_return fail(std::move(channel).error());
  auto date = co_await device_request_turn(link, *channel, init_set_date_request(link.clock));
  if (!date.reply) co_return fail(std::move(date.reply).error());
  registry.update(id, [](DeviceRegistryEntry& e) { e.clock_synced = true; });
  auto name = co_await device_request_turn(link, *channel, get_name_request());
  if (!name.reply) co_return fail(std::move(name.reply).error());
  record_gatt_timing(metrics, channel_timing(link, *channel));
  co_return std::move(*name.reply);
}

// The clock of this device was set earlier in this scan: the name alone.
awaitable<Result<std::string>> read_name_exchange(const BleLink& link, central::Adapter& adapter,
                                                  const std::string& id, MetricsStore& metrics) {
  co_return co_await ble_device_exchange(link, adapter, id, get_name_request(), {}, &metrics);
}

struct WorkerCounters {
  std::uint64_t pass = 0;
  std::uint64_t picks = 0;
};

std::string decimal(std::uint64_t value) { return std::to_string(value); }

void push_init_timing(const LinkHost& host, std::string_view detail) {
  push_ble_debug_log(host, texts::kTagInitTiming, detail);
}

// A device that gave no name: ready, but nothing to store, hold or show beyond the notice.
void complete_unnamed_init(const ScanHandles& scan, const std::string& id) {
  scan.states.registry->update(id, [](DeviceRegistryEntry& e) {
    e.init_retry_pass.reset();
    e.queued = false;
    e.clock_synced = true;
    e.init_ready = true;
  });
  const auto took = finish_init_timing(*scan.states.metrics, scan.states.link->clock, id);
  emit_device_init_ready(*scan.host, id, "");
  if (took) push_init_timing(*scan.host, texts::fill_text(texts::kInitDoneNoName, {id, decimal(*took)}));
}

// The page hears of a named device once its name is stored (or its write failed, or a reset
// dropped it): a name the page has shown survives a crash. Runs as a task of its own, so that
// neither the worker nor GattGate waits while a storage command holds the database.
awaitable<void> announce_named_device(std::shared_ptr<const LinkHost> host, std::shared_ptr<DeviceRegistry> registry,
                                      std::shared_ptr<central::Adapter> adapter, std::string id, std::string name,
                                      std::optional<std::uint64_t> took, std::shared_ptr<LatchedSignal> stored) {
  co_await stored->wait();
  emit_device_init_ready(*host, id, name);
  emit_device_name_updated(*host, id, name);
  if (took) push_init_timing(*host, texts::fill_text(texts::kInitDoneWithName, {id, decimal(*took)}));
  if (auto peripheral = co_await find_peripheral_by_id(*adapter, id))
    co_await emit_pelmora_device(*host, *adapter, *registry, peripheral->id());
}

awaitable<void> complete_device_init(const ScanHandles& scan, std::shared_ptr<central::Adapter> adapter,
                                     const std::string& id, const std::string& name,
                                     std::uint64_t profile_generation) {
  scan.states.registry->update(id, [](DeviceRegistryEntry& e) { e.init_retry_pass.reset(); });
  const auto took = finish_init_timing(*scan.states.metrics, scan.states.link->clock, id);
  scan.states.registry->update(id, [&](DeviceRegistryEntry& e) {
    e.name = name;
    e.queued = false;
    e.clock_synced = true;
    e.init_ready = true;
  });
  // Queued, not awaited: the worker holds GattGate, and a storage command may hold the database
  // for seconds. The device is ready all the same; the name is in the registry for this scan.
  auto stored = scan.states.link->profiles->store(scan.host, id, name, profile_generation);
  co_await hold_gatt_device(*scan.states.adapter_state, id);
  auto announce = announce_named_device(scan.host, scan.states.registry, std::move(adapter), id, name, took,
                                        std::move(stored));
  asio::co_spawn(scan.states.link->strand, std::move(announce), asio::detached);
}

// One pass after its pause: pick, back off, and when the device's turn has come, one attempt.
awaitable<void> run_pass(const ScanHandles& scan, WorkerCounters& counters) {
  const auto picked = pick_next_init_device(*scan.states.registry, counters.picks);
  if (!picked) co_return;
  ++counters.picks;
  const std::string& id = *picked;

  std::optional<std::uint64_t> retry_pass;
  scan.states.registry->read(id, [&](const DeviceRegistryEntry& e) { retry_pass = e.init_retry_pass; });
  if (retry_pass && counters.pass < *retry_pass) co_return;

  std::shared_ptr<central::Adapter> adapter;
  {
    auto guard = co_await scan.states.adapter_state->mutex.lock();
    adapter = scan.states.adapter_state->adapter;
  }
  if (!adapter) co_return;
  // Taken before the device is asked: a factory reset during the attempt drops the name it reads.
  const std::uint64_t profile_generation = scan.states.link->profiles->generation();
  // A device whose clock was set by an earlier attempt of this scan only gives its name.
  bool clock_synced = false;
  scan.states.registry->read(id, [&](const DeviceRegistryEntry& e) { clock_synced = e.clock_synced; });

  begin_init_timing(*scan.states.metrics, scan.states.link->clock, id);
  // Done or given up after the limit: the attempt goes ahead either way.
  const bool prewarm_over = co_await with_deadline(wait_prewarm_finished(*scan.states.prewarm, id), kPrewarmWaitLimit);
  (void)prewarm_over;

  auto gate = co_await take_gatt_turn(*scan.states.gatt_gate, *scan.states.link, id);
  co_await release_held_gatt(*scan.states.adapter_state, *adapter, id);
  Result<std::string> name = fail(std::string());
  if (clock_synced)
    name = co_await read_name_exchange(*scan.states.link, *adapter, id, *scan.states.metrics);
  else
    name = co_await clock_and_name_exchange(*scan.states.link, *adapter, id, *scan.states.registry,
                                            *scan.states.metrics);
  if (!name) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t retry = counters.pass > kMax - kInitRetryPasses ? kMax : counters.pass + kInitRetryPasses;
    scan.states.registry->update(id, [&](DeviceRegistryEntry& e) { e.init_retry_pass = retry; });
  } else if (name->empty()) {
    complete_unnamed_init(scan, id);
  } else {
    co_await complete_device_init(scan, adapter, id, *name, profile_generation);
  }
}

}  // namespace

awaitable<void> ble_device_init_task(ScanHandles scan) {
  WorkerCounters counters;
  while (scan.still_running()) {
    co_await scan.states.link->pass_pause(kInitPassPause);
    ++counters.pass;
    if (!scan.still_running()) break;
    co_await run_pass(scan, counters);
  }
}

}  // namespace collector::ble
