// The interface's conformance suite against the BlueZ backend, on the fake BlueZ of a private bus.

#include "ble/central/bluez/bluez_central.h"
#include "ble/central/conformance/central_conformance.h"
#include "fake_bluez/fake_bluez.h"

namespace collector::ble::central::bluez {
namespace {

using conformance::CentralConformance;
using conformance::RigCounter;
using conformance::RigFactory;

// Drives the backend over real D-Bus traffic: each step of the suite becomes a change in the fake
// daemon, which the backend then learns of as it would from BlueZ.
class BluezRig final : public conformance::Rig {
 public:
  BluezRig() : fake_(testing::FakeBluez::start()) {
    // Redirects the system bus address before the backend exists, so that its first lookup finds
    // the fake.
    fake_->point_system_bus_here();
    central_ = open_bluez_central();
  }

  std::shared_ptr<Central> central() override { return central_; }

  void add_counter(const RigCounter& counter) override {
    fake_->add_counter(counter.id.text(), counter.local_name, counter.rssi);
  }

  void advertise(const PeripheralId& id, const std::vector<ManufacturerEntry>& entries) override {
    fake_->set_advertisement(id.text(), entries);
  }

  void drop_connection(const PeripheralId& id) override { fake_->drop_link(id.text()); }

  // Two states are enough here: a power value other than `kPoweredOn` turns the fake adapter off.
  void set_power(AdapterPower power) override { fake_->set_powered(power == AdapterPower::kPoweredOn); }

  bool discovering() override { return fake_->discovering(); }

  void remove_adapter() override { fake_->remove_adapter(); }

  // A delay of -1 means that the daemon keeps the call and does not answer it.
  void stall_connects(const PeripheralId& id) override { fake_->set_delay(id.text(), "Connect", -1); }

 private:
  // Declared before `central_` and so destroyed after it: the rig lets go of the backend while the
  // fake daemon still runs.
  std::unique_ptr<testing::FakeBluez> fake_;
  std::shared_ptr<Central> central_;
};

INSTANTIATE_TEST_SUITE_P(Bluez, CentralConformance,
                         ::testing::Values(RigFactory{"bluez",
                                                    [](asio::any_io_executor) -> std::unique_ptr<conformance::Rig> {
                                                      // The executor goes unused, since the fake and the
                                                      // backend are set up without one.
                                                      return std::make_unique<BluezRig>();
                                                    }}),
                         conformance::rig_name);

}  // namespace
}  // namespace collector::ble::central::bluez
