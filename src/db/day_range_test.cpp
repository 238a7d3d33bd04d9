// The chart queries limited to a range of days answer exactly what the whole answer holds for
// those days: the same samples and events, with the same day indexes, whether the samples are read
// through the time index or as a band of sample ids.

#include "db/day_range.h"

#include <gtest/gtest.h>

#include "db/chart_series.h"
#include "db/motion_events_query.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::exec_or_die;

LocalDate day(const std::string& text) { return *JsonRead<LocalDate>::read(Json(text)); }

// The whole answer's series with only the samples of the range, and without the series left empty.
Json series_of_days(const Json& whole, const DayRange& days) {
  Json out = Json::array();
  for (const auto& series : whole) {
    Json kept = series;
    kept["samples"] = Json::array();
    for (const auto& sample : series["samples"]) {
      if (days.contains(day(sample["dateKey"].get<std::string>()))) kept["samples"].push_back(sample);
    }
    if (!kept["samples"].empty()) out.push_back(std::move(kept));
  }
  return out;
}

Json events_of_days(const Json& whole, const DayRange& days) {
  Json out = Json::array();
  for (const auto& event : whole) {
    if (days.contains(day(event["dateKey"].get<std::string>()))) out.push_back(event);
  }
  return out;
}

Json parsed(const Result<Json>& answer) {
  if (!answer) return Json("error: " + answer.error().text);
  return Json::parse(dump_json(answer.value()));
}

struct RangeCase {
  const char* from;
  const char* to;
  DeviceIds devices;
  std::optional<std::int64_t> min_laps;
};

// Around the spring change in Berlin (02:00 goes to 03:00 on 2024-03-31) and the autumn one (03:00
// goes back to 02:00 on 2024-10-27), with samples at the edges of each day and inside the hours
// that are skipped or repeated. "ZZ" alone holds the earliest day.
const RangeCase kRanges[] = {
    {"2024-03-31", "2024-03-31", std::nullopt, std::nullopt},
    {"2024-03-30", "2024-04-01", std::nullopt, 5},
    {"2024-03-20", "2024-03-20", std::nullopt, std::nullopt},
    {"2024-03-21", "2024-03-28", std::nullopt, std::nullopt},  // no data on these days
    {"2024-01-01", "2024-12-31", std::nullopt, std::nullopt},  // every day
    {"2024-04-01", "2024-03-30", std::nullopt, std::nullopt},  // reversed: no day
    {"2024-10-27", "2024-10-27", std::nullopt, std::nullopt},
    {"2024-10-26", "2024-10-28", std::vector<std::string>{"BB", "cc"}, 20},
    {"2024-03-31", "2024-04-01", std::vector<std::string>{"BB"}, std::nullopt},
};

class RangedQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string samples;
    std::string events;
    auto add = [](std::string& list, const std::string& row) { list += (list.empty() ? "" : ",") + row; };
    add(samples, "('ZZ', 1, '2024-03-20 12:00:00')");
    add(events, "('ZZ', '2024-03-20 12:00:00', '2024-03-20 12:10:00', 3, 1)");
    int laps = 0;
    for (const char* date : {"2024-03-29", "2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02", "2024-10-26",
                             "2024-10-27", "2024-10-28"}) {
      for (const char* device : {"AA", "BB", "cc"}) {
        if (std::string(device) == "BB" && std::string(date) < "2024-03-31") continue;
        for (const char* time : {"00:00:00", "02:30:00", "12:00:00", "23:59:59"}) {
          const std::string at = std::string(date) + " " + time;
          ++laps;
          add(samples, "('" + std::string(device) + "', " + std::to_string(laps % 7 - 1) + ", '" + at + "')");
          // A bout starting at each sample, the last of the day running past midnight; every
          // third one still open.
          add(events, "('" + std::string(device) + "', '" + at + "', '" + at + "', " + std::to_string(laps % 40) +
                          ", " + (laps % 3 == 0 ? "0" : "1") + ")");
        }
      }
    }
    // Stored late, as after the clock was set back: one makes the ranges that hold it read through
    // the time index instead of the band of ids; the other shares its time with an earlier sample.
    add(samples, "('AA', 2, '2024-03-30 06:00:00')");
    add(samples, "('cc', 5, '2024-10-27 02:30:00')");
    auto conn = state_->conn.lock();
    exec_or_die(**conn,
                "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, recorded_at) "
                "SELECT column1, column2, 0, column3 FROM (VALUES " + samples + ");"
                "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, closed, "
                "created_at, updated_at) SELECT column1, column2, column3, column4, 60, column5, 'x', 'x' FROM "
                "(VALUES " + events + ");"
                "INSERT INTO pelmora_device_profiles VALUES ('BB', 'Wheel B', 'x');");
  }

  testing::ScopedTimeZone zone_{"Europe/Berlin"};
  std::unique_ptr<DbState> state_ = testing::memory_live_state();
};

TEST_F(RangedQueries, ChartSeriesOfARangeIsTheWholeAnswerFilteredByDay) {
  for (const auto& c : kRanges) {
    const DayRange days{day(c.from), day(c.to)};
    const Json whole = parsed(get_live_chart_series(*state_, c.devices));
    ASSERT_TRUE(whole.is_array()) << whole;
    EXPECT_EQ(parsed(get_live_chart_series(*state_, c.devices, days)), series_of_days(whole, days))
        << c.from << " to " << c.to;
  }
  // The day indexes count from ZZ's day even when ZZ is not asked for.
  const Json bb = parsed(get_live_chart_series(*state_, std::vector<std::string>{"BB"},
                                               DayRange{day("2024-03-31"), day("2024-03-31")}));
  EXPECT_EQ(bb[0]["samples"][0]["dayIndex"], 11);
  EXPECT_EQ(bb[0]["samples"].size(), 4u);
}

TEST_F(RangedQueries, MotionEventsOfARangeAreTheWholeAnswerFilteredByDay) {
  for (const auto& c : kRanges) {
    const DayRange days{day(c.from), day(c.to)};
    const Json whole = parsed(get_live_motion_events(*state_, c.devices, c.min_laps));
    ASSERT_TRUE(whole.is_array()) << whole;
    EXPECT_EQ(parsed(get_live_motion_events(*state_, c.devices, c.min_laps, days)), events_of_days(whole, days))
        << c.from << " to " << c.to;
  }
}

TEST_F(RangedQueries, RangedAnswersOnEmptyTablesAndBrokenTimes) {
  const DayRange days{day("2024-03-31"), day("2024-03-31")};
  auto empty = testing::memory_live_state();
  EXPECT_EQ(dump_json(*get_live_chart_series(*empty, std::nullopt, days)), "[]");
  EXPECT_EQ(dump_json(*get_live_motion_events(*empty, std::nullopt, std::nullopt, days)), "[]");
  // The earliest start sets the day indexes, so a ranged answer cannot do without it either.
  {
    auto conn = state_->conn.lock();
    exec_or_die(**conn,
                "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, closed, created_at, "
                "updated_at) VALUES ('AA', '2024-01-01 25:00:00', '2024-01-01 10:00:00', 5, 1, 'x', 'x')");
  }
  EXPECT_EQ(get_live_motion_events(*state_, std::nullopt, std::nullopt, days).error().text,
            "事件开始时间解析失败：2024-01-01 25:00:00");
}

TEST(DayArgument, ReadsRealDaysWrittenInFull) {
  struct Case {
    Json value;
    const char* expected;  // the day read back, or the mismatch text
  } cases[] = {
      {"2024-03-31", "2024-03-31"},
      {"2024-02-29", "2024-02-29"},
      {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},
      {"2023-02-29", R"(invalid value: string "2023-02-29", expected a day written yyyy-MM-dd)"},
      {"2024-3-7", R"(invalid value: string "2024-3-7", expected a day written yyyy-MM-dd)"},
      {"2024-03-07 00:00:00", R"(invalid value: string "2024-03-07 00:00:00", expected a day written yyyy-MM-dd)"},
      {"2024-13-01", R"(invalid value: string "2024-13-01", expected a day written yyyy-MM-dd)"},
      {"0000-01-01", R"(invalid value: string "0000-01-01", expected a day written yyyy-MM-dd)"},
      {"2024-+1-01", R"(invalid value: string "2024-+1-01", expected a day written yyyy-MM-dd)"},
      {20240331, "invalid type: integer `20240331`, expected a day written yyyy-MM-dd"},
      {Json::array(), "invalid type: sequence, expected a day written yyyy-MM-dd"},
  };
  for (const auto& c : cases) {
    const auto read = JsonRead<LocalDate>::read(c.value);
    EXPECT_EQ(read ? format_local_date(*read) : read.error().text, c.expected) << c.value;
  }
}

}  // namespace
}  // namespace collector::db
