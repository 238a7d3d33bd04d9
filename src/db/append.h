#pragma once
// The write path of a collection: one call per sampling tick, one row per device. Each row is
// stored as a sample and keeps the device's motion event (a bout of running) current: a positive
// increment opens or extends the device's open event, a zero or negative one closes it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "db/state.h"

namespace collector::db {

struct DeviceSampleRow {
  std::string device_id;     // stored as received; the event key is the trimmed text
  std::int64_t incremental = 0;
  std::int64_t today_count = 0;
  bool synced = false;
  double speed = 0;
  std::string recorded_at;   // local "%Y-%m-%d %H:%M:%S"; stored as received, read trimmed
};

// Stores the rows in order in one transaction: all of them with their event changes, or nothing.
// Refuses the whole call, before anything is written, when a row's trimmed recordedAt is not a
// local time "%Y-%m-%d %H:%M:%S" (the error names the value). An empty list does nothing at all,
// not even take the lock. Negative counts are stored as 0, a speed that is not a finite positive
// number as 0.0.
Status append_device_samples(DbState& state, std::span<const DeviceSampleRow> rows,
                             const Clock& clock = system_clock());

}  // namespace collector::db

namespace collector {

// One element of the command's `samples` list: an object with the keys deviceId, incremental,
// todayCount, synced, speed, recordedAt (other keys skipped), or an array of those six values in
// that order. The integers must be JSON integers in the signed 64-bit range; speed is any number.
template <>
struct JsonRead<db::DeviceSampleRow> {
  static Result<db::DeviceSampleRow> read(const Json& value);
};

}  // namespace collector
