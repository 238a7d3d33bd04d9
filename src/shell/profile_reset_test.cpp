// The factory reset command against the BLE link's profile writes, on the simulated adapter: a
// name the link learnt before the reset (a write queued or being made, or read by an
// initialisation still running) never lands in the emptied profiles, and names learnt after it do.

#include <gtest/gtest.h>

#include <future>

#include "ble/init_worker.h"
#include "ble/link_test_support.h"
#include "ble/texts.h"
#include "demo_db/test_support.h"
#include "shell/command_table.h"

namespace collector::shell {
namespace {

using ble::sim::SimOp;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::string_view kA = "C4:7F:0E:11:22:0A";
constexpr std::string_view kB = "C4:7F:0E:11:22:0B";
constexpr std::string_view kC = "C4:7F:0E:11:22:0C";

class ResetDuringInitialisation : public ble::testing::BleLinkTest {
 protected:
  ResetDuringInitialisation() {
    app_->states().manage(std::shared_ptr<db::DemoDbState>(demo_db::testing::memory_demo_state()));
    world_->add_adapter();
    link_->pass_pause = [](milliseconds) { return sleep_for(milliseconds(1)); };
    adapter_state_->adapter = run([&] { return link_->central->adapters(); })->front();
  }

  ~ResetDuringInitialisation() override {
    running_->clear();
    if (worker_.valid()) {
      EXPECT_EQ(worker_.wait_for(10s), std::future_status::ready);
    }
  }

  // A counter the adapter knows, queued as the scan loop queues it at its first advertisement.
  std::shared_ptr<ble::sim::SimCounter> add_queued(std::string_view address, std::string name) {
    auto config = ble::testing::counter_config(address);
    config.known = true;
    config.stored_name = std::move(name);
    auto counter = world_->add_counter(config);
    registry_->upsert(address, [](ble::DeviceRegistryEntry& e) {
      e.adv = ble::PelmoraAdvRecord{1, 0x10, 20250314, 7};
      e.queued = true;
    });
    return counter;
  }

  void start_worker() {
    const auto generation = running_->try_start();
    ASSERT_TRUE(generation);
    ble::ScanHandles scan{host_, link_states(link_), running_, *generation};
    worker_ = asio::co_spawn(link_->strand, ble::ble_device_init_task(std::move(scan)), asio::use_future);
  }

  // The command as the page calls it.
  std::string reset() {
    const CommandTable table = build_command_table();
    const Json args = Json::object();
    const Command* command = table.find("factory_reset_application");
    const auto answer = command->run(Invocation{app_, args, command->name});
    return answer ? answer->dump() : answer.error().text;
  }

  // The page has been told `count` named devices: their writes are made or dropped.
  bool announced(std::size_t count) {
    return events_->wait_until([&] { return events_->payloads(ble::texts::kEventNameUpdated).size() >= count; });
  }

  std::string profiles() {
    return db::testing::rows(**db_->conn.lock(), "SELECT device_id, name FROM pelmora_device_profiles ORDER BY 1");
  }

  std::future<void> worker_;
};

TEST_F(ResetDuringInitialisation, ANameReadDuringTheResetIsNotStoredAfterIt) {
  auto a = add_queued(kA, "Wheel A");
  a->set_delay(SimOp::kConnect, milliseconds(300));
  start_worker();
  ASSERT_TRUE(ble::testing::eventually([&] { return a->calls(SimOp::kConnect) == 1; }));  // the attempt runs
  EXPECT_EQ(reset(), "null");
  ASSERT_TRUE(announced(1));
  EXPECT_EQ(profiles(), "");
  EXPECT_TRUE(registry_->read(kA, [](const ble::DeviceRegistryEntry& e) { EXPECT_TRUE(e.init_ready); }));

  // An initialisation begun after the reset stores its name as ever.
  add_queued(kB, "Wheel B");
  ASSERT_TRUE(announced(2));
  EXPECT_EQ(profiles(), "C4:7F:0E:11:22:0B|Wheel B");
}

TEST_F(ResetDuringInitialisation, WritesQueuedOrBeingMadeBeforeTheResetAreGoneAfterIt) {
  add_queued(kA, "Wheel A");
  add_queued(kB, "Wheel B");
  std::future<std::string> answer;
  {
    auto held = db_->conn.lock();  // a storage command holds the database: the writes wait
    ASSERT_TRUE(held);
    start_worker();
    ASSERT_TRUE(ble::testing::eventually([&] {
      bool both = true;
      for (auto id : {kA, kB}) registry_->read(id, [&](const ble::DeviceRegistryEntry& e) { both &= e.init_ready; });
      return both;
    }));
    answer = std::async(std::launch::async, [this] { return reset(); });
    EXPECT_EQ(answer.wait_for(milliseconds(50)), std::future_status::timeout) << "the reset waits for the database";
  }
  EXPECT_EQ(answer.get(), "null");
  EXPECT_EQ(profiles(), "");
  ASSERT_TRUE(announced(2));
  EXPECT_EQ(profiles(), "") << "nothing landed after the reset answered";

  add_queued(kC, "Wheel C");
  ASSERT_TRUE(announced(3));
  EXPECT_EQ(profiles(), "C4:7F:0E:11:22:0C|Wheel C");
}

}  // namespace
}  // namespace collector::shell
