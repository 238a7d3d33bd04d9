/*
 * Answers whether a device is connected now and passes the metrics query on. The lookup copies the
 * adapter pointer under the adapter state's lock and gives the lock back before it asks the
 * backend, so a slow backend call does not hold up other users of that state.
 */
#include "ble/connection_query.h"

#include "ble/texts.h"
#include "common/text.h"

namespace collector::ble {

awaitable<Result<bool>> ble_is_device_connected(std::string device_id, std::shared_ptr<AdapterState> adapter_state) {
  const std::string id(trim(device_id));
  if (id.empty()) co_return fail(std::string(texts::kDeviceIdEmpty));
  std::shared_ptr<central::Adapter> adapter;
  {
    auto guard = co_await adapter_state->mutex.lock();
    adapter = adapter_state->adapter;
  }
  if (!adapter) co_return fail(std::string(texts::kAdapterMissingQuery));
  auto listed = co_await adapter->peripherals();
  if (!listed) co_return fail(listed.error().kind, texts::fill_text(texts::kPeripheralListFailed, {listed.error().text}));
  for (const auto& peripheral : *listed) {
    // The id is compared with the upper-case text form, so a lower-case id matches nothing and the
    // answer is false, not an error.
    if (!peripheral || peripheral->id().text() != id) continue;
    auto connected = co_await peripheral->is_connected();
    if (!connected) co_return fail(connected.error().kind, texts::fill_text(texts::kConnectionStateFailed, {connected.error().text}));
    co_return *connected;
  }
  co_return false;
}

BleConnectionMetrics ble_get_connection_metrics(MetricsStore& metrics) { return compute_connection_metrics(metrics); }

}  // namespace collector::ble
