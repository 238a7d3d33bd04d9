#pragma once
// The behaviour every backend of the BLE central interface must show, as one GoogleTest suite.
// A backend's test supplies a Rig (the backend plus a way to make a counter-like peripheral act)
// and instantiates the suite:
//
//   INSTANTIATE_TEST_SUITE_P(Sim, CentralConformance,
//                            testing::Values(RigFactory{"sim", make_sim_rig}), rig_name);

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ble/central/central.h"

namespace collector::ble::central::conformance {

struct RigCounter {
  PeripheralId id;
  std::string local_name;
  std::int16_t rssi = -60;
};

class Rig {
 public:
  virtual ~Rig() = default;
  virtual std::shared_ptr<Central> central() = 0;
  // A peripheral in range that the first adapter has not seen yet, with the counters' GATT table
  // (service ffe0: ffe1 write with and without response, ffe4 notify) answering "@flashled/" with
  // "flashledOK" and "@setname" + name + "/" with "SetNameOK" on ffe4.
  virtual void add_counter(const RigCounter& counter) = 0;
  // The peripheral advertises once now with exactly these manufacturer-data entries.
  virtual void advertise(const PeripheralId& id, const std::vector<ManufacturerEntry>& entries) = 0;
  // The peripheral ends its connection from its side.
  virtual void drop_connection(const PeripheralId& id) = 0;
  // The first adapter's power changes (and is reported as a state update).
  virtual void set_power(AdapterPower power) = 0;
  // Whether the first adapter is discovering now, as the platform reports it.
  virtual bool discovering() = 0;
  // The first adapter goes away: its event streams end.
  virtual void remove_adapter() = 0;
  // The peripheral stops answering connection requests: a connect waits until it is cancelled.
  virtual void stall_connects(const PeripheralId& id) = 0;
};

struct RigFactory {
  std::string name;
  std::function<std::unique_ptr<Rig>(asio::any_io_executor)> make;
};

inline void PrintTo(const RigFactory& factory, std::ostream* os) { *os << factory.name; }

inline std::string rig_name(const testing::TestParamInfo<RigFactory>& info) { return info.param.name; }

class CentralConformance : public testing::TestWithParam<RigFactory> {};

}  // namespace collector::ble::central::conformance
