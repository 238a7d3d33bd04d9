// The interface's conformance suite against the simulated backend.

#include "ble/central/conformance/central_conformance.h"
#include "ble/central/sim/world.h"

namespace collector::ble::sim {
namespace {

using central::conformance::CentralConformance;
using central::conformance::RigCounter;
using central::conformance::RigFactory;

// Each rig call maps onto the controls of a world with a single adapter, so adapter(0) is that
// adapter until remove_adapter() takes it out. From then on adapter(0) is null, and the calls that
// dereference it must not be made.
class SimRig final : public central::conformance::Rig {
 public:
  explicit SimRig(asio::any_io_executor executor)
      : world_(SimWorld::create(clock_, std::move(executor), built_in_advertisement_key())) {
    world_->add_adapter();
  }

  std::shared_ptr<central::Central> central() override { return world_->central(); }

  void add_counter(const RigCounter& counter) override {
    // Fields not set here keep their defaults: in range, wheel standing still, and not known to
    // the adapter before a scan.
    SimCounterConfig config;
    config.address = counter.id;
    config.local_name = counter.local_name;
    config.rssi = counter.rssi;
    world_->add_counter(config);
  }

  void advertise(const PeripheralId& id, const std::vector<ManufacturerEntry>& entries) override {
    world_->advertise_now(id, entries);
  }

  void drop_connection(const PeripheralId& id) override { world_->counter(id)->drop_connection(); }

  void set_power(central::AdapterPower power) override { world_->adapter(0)->set_power(power); }

  bool discovering() override { return world_->adapter(0)->scanning(); }

  void remove_adapter() override { world_->remove_adapter(world_->adapter(0)); }

  void stall_connects(const PeripheralId& id) override {
    // The delay runs on a real timer, not on clock_, so a stalled connect ends in practice only
    // when its caller cancels it.
    world_->counter(id)->set_delay(SimOp::kConnect, std::chrono::hours(1));
  }

 private:
  // Must stay above world_: members are initialized in declaration order, and the world reads its
  // time from this object.
  ManualClock clock_;
  std::shared_ptr<SimWorld> world_;
};

INSTANTIATE_TEST_SUITE_P(Sim, CentralConformance,
                         testing::Values(RigFactory{"sim",
                                                    [](asio::any_io_executor ex) -> std::unique_ptr<central::conformance::Rig> {
                                                      return std::make_unique<SimRig>(std::move(ex));
                                                    }}),
                         central::conformance::rig_name);

}  // namespace
}  // namespace collector::ble::sim
