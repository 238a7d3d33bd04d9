/*
 * Checks the generated collection from two sides. One test walks the tick stream and recomputes
 * times, ids and running counts beside it; the other fills one in-memory database in bulk, feeds
 * the same ticks through the append to a second, and compares the motion events of both. That
 * comparison relies on equal options giving equal ticks in both passes.
 */
#include "bench/dataset.h"

#include <gtest/gtest.h>

#include "db/test_support.h"

namespace collector::bench {
namespace {

using db::testing::rows;

TEST(Dataset, TicksCarryEveryDeviceWithDailyCountsAndNightBouts) {
  DatasetOptions options;
  options.devices = 3;
  options.days = 2;
  // Two days from here cross the leap day, so the last tick falls on 29 February and the data set
  // ends at 1 March.
  options.first_day = LocalDate{2024, 2, 28};
  int ticks = 0;
  std::int64_t night_laps = 0;
  std::int64_t day_laps = 0;
  std::vector<std::int64_t> running(3, 0);
  std::string last_time;
  for_each_tick(options, [&](std::span<const db::DeviceSampleRow> tick) {
    ASSERT_EQ(tick.size(), 3u);
    // Zero-padded times sort as text, and the empty start value sorts before the first one.
    EXPECT_GT(tick[0].recorded_at, last_time);
    last_time = tick[0].recorded_at;
    if (tick[0].recorded_at.ends_with("00:00:00")) std::fill(running.begin(), running.end(), 0);
    for (std::size_t d = 0; d < tick.size(); ++d) {
      EXPECT_EQ(tick[d].device_id, dataset_device_id(static_cast<int>(d)));
      EXPECT_EQ(tick[d].recorded_at, last_time);
      EXPECT_GE(tick[d].incremental, 0);
      running[d] += tick[d].incremental;
      EXPECT_EQ(tick[d].today_count, running[d]);
      const int hour = std::stoi(last_time.substr(11, 2));
      (hour >= 19 || hour < 7 ? night_laps : day_laps) += tick[d].incremental;
    }
    ++ticks;
  });
  EXPECT_EQ(ticks, 2 * 1440);
  EXPECT_EQ(last_time, "2024-02-29 23:59:00");
  EXPECT_EQ(format_local_datetime(end_of_dataset(options)), "2024-03-01 00:00:00");
  EXPECT_GT(night_laps, 5 * day_laps);
  EXPECT_EQ(dataset_device_id(0), "C4:7F:0E:00:00:01");
  // Index 299 is device 300, 0x12C, which spills into the fifth byte as 01:2C.
  EXPECT_EQ(dataset_device_id(299), "C4:7F:0E:00:01:2C");
}

TEST(Dataset, FillsALiveDatabaseWithTheEventsTheAppendsWouldMake) {
  DatasetOptions options;
  options.devices = 2;
  options.days = 1;
  auto filled = db::testing::memory_live_state();
  ASSERT_TRUE(fill_live_database(*filled, options));
  auto appended = db::testing::memory_live_state();
  for_each_tick(options, [&](std::span<const db::DeviceSampleRow> tick) { ASSERT_TRUE(db::append_device_samples(*appended, tick)); });

  // The source column stays out, since the rebuild marks its events "backfill".
  constexpr const char* kEvents =
      "SELECT device_id, start_at, end_at, laps_sum, duration_sec, sample_count, closed FROM pelmora_motion_events "
      "ORDER BY device_id, start_at";
  const std::string events = rows(**filled->conn.lock(), kEvents);
  EXPECT_EQ(events, rows(**appended->conn.lock(), kEvents));
  // Two empty results would also be equal; eleven line breaks between rows mean at least twelve
  // events.
  EXPECT_GT(std::count(events.begin(), events.end(), '\n'), 10);
  EXPECT_EQ(rows(**filled->conn.lock(), "SELECT COUNT(*) FROM pelmora_device_samples"), "2880");
  EXPECT_EQ(rows(**filled->conn.lock(), "SELECT * FROM pelmora_device_profiles ORDER BY device_id"),
            "C4:7F:0E:00:00:01|Wheel 1|2024-01-01 00:00:00\nC4:7F:0E:00:00:02|Wheel 2|2024-01-01 00:00:00");
}

}  // namespace
}  // namespace collector::bench
