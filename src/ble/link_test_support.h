#pragma once
// The BLE link on a simulated world for tests: an application handle whose events are recorded,
// the shared BLE states, a live database in memory and a file log, all on one manual clock, and
// the shell's host of the link over that application. The
// scan loop's pass is shortened so that a stop is seen within milliseconds.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_log/app_log.h"
#include "ble/central/sim/sim_test_support.h"
#include "ble/scan_control.h"
#include "ble/states.h"
#include "common/local_time.h"
#include "db/test_support.h"
#include "shell/app.h"
#include "shell/ble_host.h"

namespace collector::ble::testing {

using namespace std::chrono_literals;
using sim::testing::counter_config;

// Keeps every event and lets a test wait for one.
class EventLog final : public ports::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    if (observe_) observe_(event, payload);
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    }
    changed_.notify_all();
  }

  // Calls `observe` with every event as it is sent, before it is kept: for what must hold at that
  // moment. Set before anything sends.
  void observe(std::function<void(std::string_view event, const Json& payload)> observe) {
    observe_ = std::move(observe);
  }

  std::vector<Json> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }

  // Every event (name, payload) in the order sent.
  std::vector<std::pair<std::string, Json>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The names of every event in the order sent.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name);
    return out;
  }

  // The trace lines with this tag.
  std::vector<Json> traces(std::string_view tag) const {
    std::vector<Json> out;
    for (auto& line : payloads("ble-debug-log"))
      if (line["trace"] == tag) out.push_back(std::move(line));
    return out;
  }

  // Waits until `done()` holds (checked again after every event); false after 10 s.
  bool wait_until(const std::function<bool()>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::size_t seen = events_.size();
      lock.unlock();  // `done` reads the events itself
      const bool ok = done();
      lock.lock();
      if (ok) return true;
      if (!changed_.wait_until(lock, deadline, [&] { return events_.size() != seen; })) return false;
    }
  }

  bool wait_for_trace(std::string_view tag, std::size_t count = 1) const {
    return wait_until([&] { return traces(tag).size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
  std::function<void(std::string_view, const Json&)> observe_;
};

// The keys of a JSON object in their order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Polls `done` every millisecond; false after 10 s. For states that raise no event.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class BleLinkTest : public sim::testing::SimWorldTest {
 protected:
  BleLinkTest() {
    // Local time 2025-03-14 09:30:00 in UTC.
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1741944600)));
    app_ = std::make_shared<shell::App>(shell::AppPaths{dir_.path() / "data", dir_.path() / "state"},
                                        shell::AppServices{events_, nullptr, nullptr, nullptr, {}}, runtime_.executor());
    auto& states = app_->states();
    states.manage(running_);
    states.manage(registry_);
    states.manage(adapter_state_);
    states.manage(gatt_gate_);
    states.manage(prewarm_);
    states.manage(metrics_);
    link_ = std::make_shared<BleLink>(world_->central(), built_in_advertisement_key(), clock_, runtime_.executor());
    link_->scan_pass_wait = 20ms;
    states.manage(link_);
    states.manage(std::make_shared<app_log::LogState>(dir_.path() / "logs", clock_));
    db_ = std::shared_ptr<db::DbState>(db::testing::memory_live_state());
    states.manage(db_);
    app_log::set_log_switch(true);
    host_ = std::make_shared<shell::AppLinkHost>(*app_, clock_);
  }

  LinkStates link_states(std::shared_ptr<BleLink> link) const {
    return {std::move(link), registry_, adapter_state_, gatt_gate_, prewarm_, metrics_};
  }

  ~BleLinkTest() override {
    // Let a running scan end before the world and the states go.
    running_->clear();
    eventually([&] { return !running_->task_slot.is_locked(); });
  }

  // A counter the adapter already knows (as after a scan), with the given GATT layout.
  std::shared_ptr<sim::SimCounter> add_known(std::string_view address,
                                             sim::GattLayout layout = sim::GattLayout::kStandard) {
    auto config = counter_config(address);
    config.known = true;
    config.gatt = layout;
    return world_->add_counter(config);
  }

  void start_scan() {
    ASSERT_TRUE(ble_start_scan(host_, running_, link_states(link_)));
  }
  void stop_scan() { ASSERT_TRUE(ble_stop_scan(*host_, *running_)); }

  // Starts a scan on the world's first adapter and waits until the loop listens to its events.
  void start_listening() {
    start_scan();
    ASSERT_TRUE(eventually([&] { return world_->adapter(0)->open_event_streams() == 1; }));
  }

  // The lines of today's file log, without their time stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream text(db::testing::read_file(dir_.path() / "logs" / "2025-03-14.log"));
    for (std::string line; std::getline(text, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

  db::testing::ScopedTimeZone zone_{"UTC"};
  db::testing::TempDir dir_;
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  shell::AppHandle app_;
  std::shared_ptr<const LinkHost> host_;
  std::shared_ptr<ScanRunning> running_ = std::make_shared<ScanRunning>();
  std::shared_ptr<DeviceRegistry> registry_ = std::make_shared<DeviceRegistry>();
  std::shared_ptr<AdapterState> adapter_state_ = std::make_shared<AdapterState>();
  std::shared_ptr<GattGate> gatt_gate_ = std::make_shared<GattGate>();
  std::shared_ptr<PrewarmState> prewarm_ = std::make_shared<PrewarmState>();
  std::shared_ptr<MetricsStore> metrics_ = std::make_shared<MetricsStore>();
  std::shared_ptr<BleLink> link_;
  std::shared_ptr<db::DbState> db_;
};

}  // namespace collector::ble::testing
