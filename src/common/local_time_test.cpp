/*
 * Checks parsing, formatting and zone conversion of local times, including the exact error texts.
 * The ZoneTest fixture switches the process's TZ for the tests that depend on a zone and puts the
 * old value back. Expected instants are written as UTC wall times and turned into seconds by
 * wall_as_utc_seconds, which does not look at the zone. The named zones must be present in the
 * system's time zone data.
 */
#include "common/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace collector {
namespace {

TEST(ParseLocalDateTime, AcceptsThePattern) {
  auto t = parse_local_datetime("2024-03-01 10:00:59");
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(*t, (LocalDateTime{2024, 3, 1, 10, 0, 59}));
  EXPECT_EQ(format_local_datetime(*t), "2024-03-01 10:00:59");
  EXPECT_EQ(*parse_local_datetime("2024-02-29 23:59:59"), (LocalDateTime{2024, 2, 29, 23, 59, 59}));
}

// 31 April and 30 February pass the 1..31 range of the day and fail the month-length check at the
// end. In "2024-3-7 0 00:00:00" the 0 is taken as the hour, and the blank after it stands where a
// colon is due.
TEST(ParseLocalDateTime, ErrorDescriptions) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"2024-13-01 00:00:00", "input is out of range"},
      {"2024-01-01 24:00:00", "input is out of range"},
      {"2024-04-31 00:00:00", "input is out of range"},
      {"2024-02-30 00:00:00", "input is out of range"},
      {"2023-02-29 00:00:00", "input is out of range"},
      {"2024-01-01 00:60:00", "input is out of range"},
      {"2024/01/01 00:00:00", "input contains invalid characters"},
      {"2024-01-01T00:00:00", "input contains invalid characters"},
      {"abcd-01-01 00:00:00", "input contains invalid characters"},
      {"2024-3-7 0 00:00:00", "input contains invalid characters"},
      {"", "premature end of input"},
      {"2024-01-01", "premature end of input"},
      {"2024-01-01 10:00", "premature end of input"},
      {"2024-01-01 10:00:00 ", "trailing input"},
      {"2024-01-01 10:00:00.123", "trailing input"},
      {"2024-01-01 10:00:001", "trailing input"},
  };
  for (const auto& c : cases) {
    auto r = parse_local_datetime(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text, c.error) << c.in;
  }
}

TEST(ParseLocalDate, DayKeys) {
  EXPECT_EQ(*parse_local_date("2024-03-07"), (LocalDate{2024, 3, 7}));
  // The parser does not trim; seconds_between does that itself.
  EXPECT_EQ(parse_local_date("2024-03-07 ").error().text, "trailing input");
  EXPECT_EQ(parse_local_date("2024-02-30").error().text, "input is out of range");
  EXPECT_EQ(format_local_date({987, 1, 2}), "0987-01-02");
}

TEST(SecondsBetween, WholeSecondsNeverNegative) {
  EXPECT_EQ(seconds_between("2024-03-01 10:00:00", "2024-03-01 10:00:59"), 59);
  EXPECT_EQ(seconds_between("2024-03-01 10:00:59", "2024-03-01 10:00:00"), 0);
  // The T makes the end unreadable, hence 0 rather than 59.
  EXPECT_EQ(seconds_between("2024-03-01 10:00:00", "2024-03-01T10:00:59"), 0);
  // One hour to midnight, the whole of 29 February and one more hour; the ideographic space U+3000
  // counts as white space for the trim.
  EXPECT_EQ(seconds_between(" 2024-02-28 23:00:00\u3000", "2024-03-01 01:00:00 "), 26 * 3600);
  EXPECT_EQ(seconds_between("garbage", "2024-03-01 01:00:00"), 0);
}

TEST(CivilDays, RoundTrip) {
  // Day numbers at edges: -719468 is 0000-03-01, where a 400-year cycle begins, 19782 is
  // 2024-02-29 and 2932896 is 9999-12-31.
  for (std::int64_t d : {-719468LL, -1LL, 0LL, 19782LL, 2932896LL}) EXPECT_EQ(days_from_civil(civil_from_days(d)), d);
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2024, 3, 1}) - days_from_civil({2024, 2, 28}), 2);
}

// Runs the body with TZ set to `zone`, restoring the previous zone afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer from getenv; an unset TZ is kept apart
    // from an empty one.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  // Runs after a failed assertion too, so later tests in the process do not inherit the zone.
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ again by itself.
    tzset();
  }
  std::optional<std::string> saved_;
};

// New York, 02:15 in the spring gap: read at -5 h it is 07:15 UTC, which the clock there shows as
// 03:15. Shanghai gets Berlin's two change times and keeps them unique, as it has no clock change
// then.
TEST_F(ZoneTest, ResolvesClockChangeHoursInsteadOfFailing) {
  struct Case {
    const char* zone;
    const char* wall;
    const char* utc;  // the expected instant, written as UTC wall time
    LocalMapping mapping;
  } cases[] = {
      // Spring gap 02:00-03:00 in Berlin: shifted forward by the hour, 03:30 CEST.
      {"Europe/Berlin", "2024-03-31 02:30:00", "2024-03-31 01:30:00", LocalMapping::kSkipped},
      // Autumn: 02:30 happens twice; the earlier (CEST) instant wins.
      {"Europe/Berlin", "2024-10-27 02:30:00", "2024-10-27 00:30:00", LocalMapping::kAmbiguous},
      {"Europe/Berlin", "2024-07-01 12:00:00", "2024-07-01 10:00:00", LocalMapping::kUnique},
      {"America/New_York", "2024-03-10 02:15:00", "2024-03-10 07:15:00", LocalMapping::kSkipped},
      {"America/New_York", "2024-11-03 01:30:00", "2024-11-03 05:30:00", LocalMapping::kAmbiguous},
      {"America/New_York", "2024-01-15 23:59:59", "2024-01-16 04:59:59", LocalMapping::kUnique},
      {"Asia/Shanghai", "2024-03-31 02:30:00", "2024-03-30 18:30:00", LocalMapping::kUnique},
      {"Asia/Shanghai", "2024-10-27 02:30:00", "2024-10-26 18:30:00", LocalMapping::kUnique},
  };
  for (const auto& c : cases) {
    use_zone(c.zone);
    const auto r = resolve_local_time(*parse_local_datetime(c.wall));
    EXPECT_EQ(r.epoch_seconds, wall_as_utc_seconds(*parse_local_datetime(c.utc))) << c.zone << " " << c.wall;
    EXPECT_EQ(r.mapping, c.mapping) << c.zone << " " << c.wall;
  }
}

TEST_F(ZoneTest, LocalTimeOfAnInstantAndNowString) {
  use_zone("Asia/Shanghai");
  const std::int64_t instant = wall_as_utc_seconds({2024, 1, 15, 16, 0, 0});
  EXPECT_EQ(to_local_time(instant), (LocalDateTime{2024, 1, 16, 0, 0, 0}));
  EXPECT_EQ(local_utc_offset_seconds(instant), 8 * 3600);
  // The 999 ms would show as 00:00:01 if the time were rounded instead of cut.
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(instant) + std::chrono::milliseconds(999)));
  EXPECT_EQ(local_now_string(clock), "2024-01-16 00:00:00");
}

}  // namespace
}  // namespace collector
