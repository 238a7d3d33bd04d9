#pragma once
// The motion chart's query: the closed motion events of the live database, with instants in
// milliseconds and a day index counted from the earliest returned event. The page reloads it after
// every sampling tick and a year holds some 200,000 events, so the answer is written straight into
// its JSON text.

#include <cstdint>
#include <optional>

#include "common/json.h"
#include "common/result.h"
#include "db/day_range.h"
#include "db/device_filter.h"
#include "db/state.h"

namespace collector::db {

// `get_live_motion_events`: closed events with at least `min_laps` laps (none, zero or negative:
// every closed event; a negative lap sum never passes) of the listed devices (none or empty: every
// device, ids matched exactly), ordered by start time and then device id, as a JSON array of
// MotionEventRecord {"deviceId","name","startAtMs","endAtMs","dateKey","dayIndex","lapsSum",
// "durationSec"}: `name` the stored profile name or else the id, `dateKey` the local day of the
// start, `dayIndex` the days from the first returned event's start day, `lapsSum` and
// `durationSec` never negative. Times in a skipped or repeated hour of a clock change resolve by
// resolve_local_time's policy. A stored time that does not parse fails the whole answer with a
// text that quotes it. With `days`, only the events whose `dateKey` lies in the range, read through
// the start-time index, with the day indexes the whole answer would give them. The value is a raw
// JSON text (see common/json.h).
Result<Json> get_live_motion_events(DbState& state, const DeviceIds& device_ids, std::optional<std::int64_t> min_laps,
                                    const std::optional<DayRange>& days = std::nullopt);

}  // namespace collector::db
