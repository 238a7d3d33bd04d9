#include "demo_db/generator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace collector::demo_db {
namespace {

TEST(DemoGenerator, ReproducesTheReferenceDataSet) {
  // Figures of the reference data set, checked against a second implementation written
  // independently (exact fused multiply-add, correctly rounded conversions). A change here means
  // every user's demo data changes.
  struct Device {
    std::size_t rows;
    std::int64_t start_count;  // the count before the first sample
    std::int64_t final_count;  // after the last sample of the third day
  } expected[kDemoDeviceCount] = {
      {267, 479, 54904}, {248, 299, 46573}, {279, 524, 35029}, {269, 527, 36898}, {291, 759, 45436},
      {278, 222, 51988}, {291, 801, 60600}, {294, 240, 44626}, {294, 700, 55544}, {259, 446, 47576},
  };
  for (int w = 0; w < kDemoDeviceCount; ++w) {
    SCOPED_TRACE(w);
    const auto samples = demo_device_samples(w);
    ASSERT_EQ(samples.size(), expected[w].rows);
    EXPECT_EQ(samples.front().today_count - samples.front().incremental, expected[w].start_count);
    EXPECT_EQ(samples.back().today_count, expected[w].final_count);
  }
  const auto first = demo_device_samples(0);
  const std::int64_t head[3][3] = {{520, 195, 674}, {2003, 227, 901}, {22803, 336, 1237}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(first[k].offset_ms, head[k][0]);
    EXPECT_EQ(first[k].incremental, head[k][1]);
    EXPECT_EQ(first[k].today_count, head[k][2]);
  }
  EXPECT_EQ(demo_device_id(0), "demo-device-01");
  EXPECT_EQ(demo_device_id(9), "demo-device-10");
  EXPECT_EQ(demo_device_name(9), "演示设备 #10");
}

TEST(DemoGenerator, NightDrawsCollapsingOnTheLowerLimitStillGiveTheFullCount) {
  // With a shift beyond the limit many draws land on 520 ms and count once only.
  for (std::uint64_t seed : {0ULL, 7ULL, 0xdeadbeefULL}) {
    std::uint64_t state = seed;
    const auto offsets = demo_generate_samples(state, 96, -5'000'000);
    ASSERT_EQ(offsets.size(), 96u);
    EXPECT_EQ(offsets.front(), 520);
    EXPECT_LE(offsets.back(), 14391400);
    EXPECT_TRUE(std::adjacent_find(offsets.begin(), offsets.end(), std::greater_equal<>()) == offsets.end());
    EXPECT_NE(state, seed);
  }
}

TEST(DemoGenerator, BurstsAreDistinctAscendingDaytimeOffsets) {
  for (std::uint64_t seed : {1ULL, 99ULL, ~0ULL}) {
    std::uint64_t state = seed;
    const auto offsets = demo_generate_bursts(state, 13);
    ASSERT_EQ(offsets.size(), 13u);
    EXPECT_GE(offsets.front(), 14401600);
    EXPECT_LE(offsets.back(), 86388500);
    EXPECT_TRUE(std::adjacent_find(offsets.begin(), offsets.end(), std::greater_equal<>()) == offsets.end());
  }
}

}  // namespace
}  // namespace collector::demo_db
