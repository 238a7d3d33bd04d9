#pragma once
// The one-time rebuild of every motion event from the stored samples, by the same rule as the
// append, and the check that tells the page whether it is due. A marker in pelmora_app_meta
// records that it ran; afterwards neither command does anything again.

#include <cstdint>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "db/state.h"

namespace collector::db {

struct MotionBackfillCheck {
  bool initialized = false;  // the marker is set (now or before)
  bool should_run = false;   // samples exist and the rebuild has not run
};

struct MotionBackfillResult {
  bool performed = false;
  std::uint32_t imported_events = 0;
};

// The page's JSON forms: {"initialized", "shouldRun"} and {"performed", "importedEvents"}.
void to_json(Json& out, const MotionBackfillCheck& check);
void to_json(Json& out, const MotionBackfillResult& result);

// Reads the marker; without it, answers shouldRun when samples exist, and otherwise sets the
// marker (a database without samples never needs the rebuild). Nothing is due while the file
// cannot be written (the live database stands in for it, or the marker cannot be written).
Result<MotionBackfillCheck> motion_backfill_check_needed(DbState& state, const Clock& clock = system_clock());

// Unless the marker is set: deletes every motion event and derives them anew from all samples,
// streamed in (device, time, id) order, then sets the marker, all in one transaction. A failure
// keeps the old events and leaves the marker unset.
Result<MotionBackfillResult> motion_backfill_if_needed(DbState& state, const Clock& clock = system_clock());

}  // namespace collector::db
