#pragma once
// The shared states of the BLE device link as the command table and the setup hook know them.
// Each is its own type, found by type in the managed-state registry. Until the scan and GATT
// work lands they carry only what start-up needs; that work fills them in here, keeping the
// names, so that the table and the setup hook need no change.

#include <atomic>

namespace collector::ble {

// `running`: the scan-running flag, false at start; created before the application is built.
struct ScanRunning {
  std::atomic<bool> value{false};
};

// `registry`: the device registry; created empty before the application is built.
struct DeviceRegistry {};

// `adapterState` / `bleAdapter`: the BLE adapter and the device whose connection is held.
struct AdapterState {};

// `gattGate`: holding it is the right to talk GATT to a device.
struct GattGate {};

// `prewarm`: the running connection prewarm tasks by device id.
struct PrewarmState {};

// `metrics`: GATT timing samples and device-initialisation durations.
struct MetricsStore {};

}  // namespace collector::ble
