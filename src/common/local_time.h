#pragma once
// Local wall-clock times as the databases store them ("%Y-%m-%d %H:%M:%S", no zone) and their
// conversion through the machine's local time zone (the TZ rules in force when called).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"

namespace collector {

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// Parses the whole of `text` with the pattern "%Y-%m-%d %H:%M:%S". Numeric fields take one or two
// digits (the year up to four, or a sign and any number), the blank matches any run of white
// space. The error is one of the descriptions "input is out of range", "input contains invalid
// characters", "premature end of input", "trailing input".
Result<LocalDateTime> parse_local_datetime(std::string_view text);

// Parses "%Y-%m-%d" with the same rules and descriptions.
Result<LocalDate> parse_local_date(std::string_view text);

std::string format_local_datetime(const LocalDateTime& t);  // "%Y-%m-%d %H:%M:%S"
std::string format_local_date(const LocalDate& d);          // "%Y-%m-%d"

// Whole seconds from `start` to `end` (texts trimmed, parsed strictly); 0 when either does not
// parse or the difference is not positive. Wall-clock difference, no daylight-saving correction.
std::int64_t seconds_between(std::string_view start, std::string_view end);

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t days_from_civil(const LocalDate& d);
LocalDate civil_from_days(std::int64_t days);
bool is_valid_date(int year, int month, int day);

// The wall clock read as if it were UTC: seconds since the epoch.
std::int64_t wall_as_utc_seconds(const LocalDateTime& t);
// The inverse: the wall-clock time `seconds` after 1970-01-01 00:00:00.
LocalDateTime wall_from_seconds(std::int64_t seconds);

// How a local wall-clock time maps onto instants in the local zone.
enum class LocalMapping {
  kUnique,     // exactly one instant
  kAmbiguous,  // a repeated hour: the earlier of two instants was chosen
  kSkipped,    // a skipped hour: shifted forward by the length of the gap
};

struct ResolvedLocalTime {
  std::int64_t epoch_seconds = 0;
  LocalMapping mapping = LocalMapping::kUnique;
};

// Resolves a wall-clock time in the local zone. Never fails: a repeated hour maps to the earlier
// instant and a skipped hour shifts forward by the gap, so one stored time in a clock-change hour
// can never make a whole query unanswerable.
ResolvedLocalTime resolve_local_time(const LocalDateTime& t);

// The local wall-clock time of an instant and the zone's UTC offset there.
LocalDateTime to_local_time(std::int64_t epoch_seconds);
std::int64_t local_utc_offset_seconds(std::int64_t epoch_seconds);

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_now_string(const Clock& clock = system_clock());

}  // namespace collector
