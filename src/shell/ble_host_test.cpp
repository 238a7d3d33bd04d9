#include "shell/ble_host.h"

#include <gtest/gtest.h>

#include "common/async.h"
#include "db/profiles.h"
#include "db/test_support.h"

namespace collector::shell {
namespace {

// The host takes its parts from the application when it is made; a part the application lacks
// leaves the link without it, as the link had it before it had a host: no events, no log lines,
// no stored names yet (the scan loop asks again), and no failure.
TEST(AppLinkHost, WithoutTheApplicationsPartsTheLinkGetsNothingAndNoFailure) {
  AsyncRuntime runtime(1);
  App app(AppPaths{}, AppServices{}, runtime.executor());
  const AppLinkHost host(app, system_clock());
  host.emit("pelmora-device", Json::object());
  host.log_info("BLE scan started");
  int reached = 0;
  EXPECT_TRUE(host.load_stored_names([&](const std::string&, const auto&) { ++reached; }));
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(host.try_stored_name("AA").busy);
  EXPECT_TRUE(host.store_name("AA", "Wheel"));
}

// Names go to and come from the live database's profiles, stamped by the clock the host was given.
TEST(AppLinkHost, StoresAndReadsNamesInTheLiveDatabaseOnTheGivenClock) {
  AsyncRuntime runtime(1);
  App app(AppPaths{}, AppServices{}, runtime.executor());
  std::shared_ptr<db::DbState> live = db::testing::memory_live_state();
  app.states().manage(live);
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1741944600)));
  db::testing::ScopedTimeZone zone{"UTC"};
  const AppLinkHost host(app, clock);

  EXPECT_EQ(&host.clock(), &clock);
  ASSERT_TRUE(host.store_name("AA", "Wheel"));
  const auto found = host.try_stored_name("AA");
  EXPECT_FALSE(found.busy);
  EXPECT_EQ(found.name, "Wheel");
  EXPECT_EQ(host.try_stored_name("BB").name, std::nullopt);
  EXPECT_EQ(db::testing::rows(**live->conn.lock(), "SELECT device_id, name, updated_at FROM pelmora_device_profiles"),
            "AA|Wheel|2025-03-14 09:30:00");
}

}  // namespace
}  // namespace collector::shell
