#pragma once
// The trend chart's query: every stored sample as a point (instant, local day, day index, laps),
// one series per device. A year of collecting is millions of points, so the answer is written
// straight into its JSON text, row by row, instead of through a tree of JSON nodes.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "db/day_range.h"
#include "db/device_filter.h"
#include "db/state.h"

namespace collector::db {

// What differs between the live chart and the demo chart.
struct ChartSeriesSource {
  std::string_view samples_table;   // our own constant names, never outside input
  std::string_view profiles_table;
  bool clamp_negative_laps = true;  // a negative stored increment is drawn as 0
  std::int32_t max_day_index = INT32_MAX;
  // The answer when the earliest stored time's first ten bytes are no day (they may end inside a
  // UTF-8 character: repair before showing them).
  std::string (*base_day_error)(std::string_view first_ten_bytes) = nullptr;
  // The answer when a stored time does not parse: the stored text and the parser's description.
  std::string (*time_parse_error)(std::string_view stored, std::string_view description) = nullptr;
};

// The live chart: pelmora_ tables, laps clamped at 0, no upper limit on the day index.
const ChartSeriesSource& live_chart_series();

// The chart series of the listed devices (none or empty: every device; ids matched exactly) as
// one JSON array of {"deviceId","name","samples":[{"capturedAtMs","dateKey","dayIndex","laps"}]},
// series in ascending byte order of the id, each named by its stored name (even an empty one) or
// else its id, samples in ascending stored-time order. Day indexes count from the day of the
// earliest stored sample of the whole table, whatever the filter. Times in a skipped or repeated
// hour of a clock change resolve by resolve_local_time's policy. With `days`, only the samples whose
// `dateKey` lies in the range, read through the time index; series without such samples are left
// out, and day indexes still count from the whole table's first day. The caller holds the lock.
// The value is a raw JSON text (see common/json.h); the first failure answers alone.
Result<Json> query_chart_series(sql::Database& db, const ChartSeriesSource& source, const DeviceIds& device_ids,
                                const std::optional<DayRange>& days = std::nullopt);

// `get_live_chart_series`: the query above on the live database, under its lock.
Result<Json> get_live_chart_series(DbState& state, const DeviceIds& device_ids,
                                   const std::optional<DayRange>& days = std::nullopt);

}  // namespace collector::db
