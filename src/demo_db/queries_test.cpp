#include "demo_db/queries.h"

#include <gtest/gtest.h>

#include "db/test_support.h"
#include "demo_db/test_support.h"

namespace collector::demo_db {
namespace {

TEST(DemoRssi, IsAFixedHashOfTheIdBetweenMinus85AndMinus45) {
  const struct {
    const char* id;
    std::int64_t rssi;
  } cases[] = {{"", -45}, {"abc", -85}, {"demo-device-01", -68}};
  for (const auto& c : cases) EXPECT_EQ(demo_rssi(c.id), c.rssi) << c.id;
}

TEST(DemoClear, DeletesEverySampleAndKeepsTheProfiles) {
  auto state = testing::memory_demo_state();
  EXPECT_EQ(demo_clear_samples(*state), 0u);
  {
    auto conn = state->conn.lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO demo_device_profiles VALUES ('D1', 'One', '2024-05-01 10:00:00');"
        "INSERT INTO demo_device_samples (device_id, incremental, today_count, recorded_at) VALUES "
        "('D1', 1, 1, '2024-05-01 10:00:00'), ('D1', 2, 3, '2024-05-01 10:05:00'), ('D2', 5, 5, '2024-05-01 10:00:00')"));
  }
  EXPECT_EQ(demo_clear_samples(*state), 3u);
  auto conn = state->conn.lock();
  ASSERT_TRUE(conn);
  EXPECT_EQ(db::testing::rows(**conn, "SELECT (SELECT COUNT(*) FROM demo_device_samples), device_id FROM demo_device_profiles"),
            "0|D1");
}

}  // namespace
}  // namespace collector::demo_db
