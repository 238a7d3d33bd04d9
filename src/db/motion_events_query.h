#pragma once
// The motion chart's query: the closed motion events of the live database, with instants in
// milliseconds and a day index counted from the earliest returned event.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/device_filter.h"
#include "db/state.h"

namespace collector::db {

struct MotionEventRecord {
  std::string device_id;
  std::string name;  // the stored profile name, else the id
  std::int64_t start_at_ms = 0;
  std::int64_t end_at_ms = 0;
  std::string date_key;         // local day of the start, "%Y-%m-%d"
  std::int32_t day_index = 0;   // days from the first returned event's start day, never negative
  std::int64_t laps_sum = 0;    // never negative
  std::int64_t duration_sec = 0;  // never negative
};

// {"deviceId","name","startAtMs","endAtMs","dateKey","dayIndex","lapsSum","durationSec"}
void to_json(Json& out, const MotionEventRecord& record);

// Closed events with at least `min_laps` laps (none, zero or negative: every closed event) of the
// listed devices (none or empty: every device, ids matched exactly), ordered by start time and then
// device id. Times in a skipped or repeated hour of a clock change resolve by resolve_local_time's
// policy. A stored time that does not parse fails the whole answer with a text that quotes it.
Result<std::vector<MotionEventRecord>> get_live_motion_events(DbState& state, const DeviceIds& device_ids,
                                                              std::optional<std::int64_t> min_laps);

}  // namespace collector::db
