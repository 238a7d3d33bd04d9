/*
 * Turns sampling rows into stored samples and motion events, and reads such rows from JSON. The
 * times of all rows are checked before the connection is locked; one transaction then covers the
 * call, and one set of prepared statements serves its rows. For each row the sample is inserted
 * first, then the sign of the increment decides whether the device's events are closed, extended
 * or opened. Row order matters, because each row acts on the event state left by the rows before
 * it.
 */
#include "db/append.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/local_time.h"
#include "common/saturating.h"
#include "common/text.h"
#include "db/stored_time.h"
#include "db/texts.h"

namespace collector::db {
namespace {

// The finite test is needed because positive infinity would pass the comparison; -0.0 is not
// greater than zero, so it becomes plain 0.0.
double clamp_speed(double speed) { return std::isfinite(speed) && speed > 0 ? speed : 0.0; }

// The statements of one call, prepared once and reused for every row.
struct AppendStatements {
  sql::Statement insert_sample;
  // Closes all open events of a device, whereas find_open picks the one with the highest event_id.
  // With two open, an increment extends the newer one and a zero closes both.
  sql::Statement close_events;
  sql::Statement find_open;
  sql::Statement extend_event;
  sql::Statement open_event;

  static Result<AppendStatements> prepare(sql::Database& db) {
    AppendStatements s;
    s.insert_sample = COLLECTOR_TRY(db.prepare(
        "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, synced, speed, recorded_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    // COALESCE: a time SQLite cannot read would make the duration NULL and, through NOT NULL,
    // fail the whole tick; it counts as 0 instead.
    s.close_events = COLLECTOR_TRY(db.prepare(
        "UPDATE pelmora_motion_events SET end_at = ?1, "
        "duration_sec = COALESCE(MAX(CAST(strftime('%s', ?1) - strftime('%s', start_at) AS INTEGER), 0), 0), "
        "closed = 1, updated_at = ?2 WHERE device_id = ?3 AND closed = 0"));
    s.find_open = COLLECTOR_TRY(db.prepare(
        "SELECT event_id, start_at, laps_sum, sample_count FROM pelmora_motion_events "
        "WHERE device_id = ?1 AND closed = 0 ORDER BY event_id DESC LIMIT 1"));
    // Takes finished totals instead of adding in SQL, so the lap sum can saturate in C++; an
    // overflowing integer addition in SQLite would yield a floating-point value.
    s.extend_event = COLLECTOR_TRY(db.prepare(
        "UPDATE pelmora_motion_events SET end_at = ?1, laps_sum = ?2, sample_count = ?3, duration_sec = ?4, "
        "updated_at = ?5 WHERE event_id = ?6"));
    s.open_event = COLLECTOR_TRY(db.prepare(
        "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, sample_count, "
        "closed, source, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 1, 0, 'live', ?5, ?5)"));
    return s;
  }
};

// The status is saved before the reset, which happens on failure too, because SQLite refuses new
// bindings on a statement that is still mid-run.
Status run_once(sql::Statement& stmt) {
  auto status = stmt.run();
  stmt.reset();
  return status;
}

struct OpenEvent {
  std::int64_t event_id;
  std::string start_at;
  std::int64_t laps_sum;
  std::int64_t sample_count;
};

// An empty optional means that no event is open, which is not an error. Once stepped, the
// statement is reset on every path, so the next row can bind it again.
Result<std::optional<OpenEvent>> find_open_event(sql::Statement& find, std::string_view key) {
  COLLECTOR_TRY_STATUS(find.bind(1, key));
  std::optional<OpenEvent> found;
  auto row = find.step();
  if (row && *row) {
    auto id = find.column_int64(0);
    auto start = find.column_text(1);
    auto laps = find.column_int64(2);
    auto count = find.column_int64(3);
    if (!id || !start || !laps || !count) {
      find.reset();
      return fail(!id ? id.error() : !start ? start.error() : !laps ? laps.error() : count.error());
    }
    found = OpenEvent{*id, std::move(*start), *laps, *count};
  }
  find.reset();
  if (!row) return fail(row.error());
  return found;
}

Status append_row(AppendStatements& s, const DeviceSampleRow& row, const Clock& clock) {
  const std::int64_t incremental = std::max<std::int64_t>(row.incremental, 0);
  COLLECTOR_TRY_STATUS(s.insert_sample.bind_all(row.device_id, incremental, std::max<std::int64_t>(row.today_count, 0),
                                                std::int64_t{row.synced ? 1 : 0}, clamp_speed(row.speed),
                                                row.recorded_at));
  COLLECTOR_TRY_STATUS(run_once(s.insert_sample));

  const std::string_view key = trim(row.device_id);
  const std::string_view at = trim(row.recorded_at);
  const std::string now = local_now_string(clock);
  // Tests the raw increment, so -4 closes just as 0 does. With no open event the UPDATE matches no
  // row and still succeeds.
  if (row.incremental <= 0) {
    COLLECTOR_TRY_STATUS(s.close_events.bind_all(at, now, key));
    return run_once(s.close_events);
  }
  const auto open = COLLECTOR_TRY(find_open_event(s.find_open, key));
  if (open) {
    // The duration is measured afresh from the event's start, not summed: a start at 22:00:00 and
    // a sample at 22:01:00 give 60, however many samples lie between.
    COLLECTOR_TRY_STATUS(s.extend_event.bind_all(at, std::max<std::int64_t>(saturating_add(open->laps_sum, incremental), 0),
                                                 open->sample_count + 1, seconds_between(open->start_at, at), now,
                                                 open->event_id));
    return run_once(s.extend_event);
  }
  COLLECTOR_TRY_STATUS(s.open_event.bind_all(key, at, at, incremental, now));
  return run_once(s.open_event);
}

}  // namespace

Status append_device_samples(DbState& state, std::span<const DeviceSampleRow> rows, const Clock& clock) {
  if (rows.empty()) return {};
  for (const auto& row : rows) {
    // Only the fixed-width form: the queries read the stored text as it stands (its first ten
    // bytes are the day), so anything looser would be stored and break every later query.
    if (!parse_fixed_width_time(row.recorded_at)) {
      return fail(std::string(texts::kBadRecordedAt) + "\"" + row.recorded_at + "\"");
    }
  }
  // Declared before the transaction and so destroyed after it: on an early return the uncommitted
  // transaction ends while the lock is still held.
  auto conn = COLLECTOR_TRY(state.conn.lock());
  auto tx = COLLECTOR_TRY(sql::Transaction::begin(*conn));
  {
    auto statements = COLLECTOR_TRY(AppendStatements::prepare(*conn));
    for (const auto& row : rows) COLLECTOR_TRY_STATUS(append_row(statements, row, clock));
  }  // finalised before COMMIT
  return tx.commit();
}

}  // namespace collector::db

namespace collector {
namespace {

// The order is shared with the array form and with the reads of f[0] to f[5]; a change must be
// made in all of them.
constexpr const char* kRowFields[] = {"deviceId", "incremental", "todayCount", "synced", "speed", "recordedAt"};

Result<double> read_f64(const Json& value) {
  if (!value.is_number()) return fail(invalid_type_text(value, "f64"));
  return value.get<double>();
}

}  // namespace

// Missing keys are reported before any wrong type, each in field order. Negative counts and
// malformed times pass here; append_device_samples clamps the former and refuses the latter.
Result<db::DeviceSampleRow> JsonRead<db::DeviceSampleRow>::read(const Json& value) {
  std::array<const Json*, 6> f{};
  if (value.is_array()) {
    if (value.size() != 6) return fail(invalid_length_text(value.size(), "struct DeviceSampleRow with 6 elements"));
    for (std::size_t i = 0; i < 6; ++i) f[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 6; ++i) {
      auto it = value.find(kRowFields[i]);
      if (it == value.end()) return fail(missing_field_text(kRowFields[i]));
      f[i] = &*it;
    }
  } else {
    return fail(invalid_type_text(value, "struct DeviceSampleRow"));
  }
  db::DeviceSampleRow row;
  row.device_id = COLLECTOR_TRY(JsonRead<std::string>::read(*f[0]));
  row.incremental = COLLECTOR_TRY(JsonRead<std::int64_t>::read(*f[1]));
  row.today_count = COLLECTOR_TRY(JsonRead<std::int64_t>::read(*f[2]));
  row.synced = COLLECTOR_TRY(JsonRead<bool>::read(*f[3]));
  row.speed = COLLECTOR_TRY(read_f64(*f[4]));
  row.recorded_at = COLLECTOR_TRY(JsonRead<std::string>::read(*f[5]));
  return row;
}

}  // namespace collector
