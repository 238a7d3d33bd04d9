#include "db/motion_events_query.h"

#include <algorithm>
#include <limits>

#include "common/local_time.h"
#include "common/text.h"
#include "db/stored_time.h"
#include "db/texts.h"

namespace collector::db {
namespace {

struct EventRow {
  std::string device_id;
  std::string name;
  std::string start_at;
  std::string end_at;
  std::int64_t laps_sum = 0;
  std::int64_t duration_sec = 0;
};

Result<std::vector<EventRow>> read_events(sql::Database& db, const DeviceIds& device_ids, std::int64_t min_laps) {
  const DeviceIdClause devices = device_id_in_clause("e", device_ids);
  // The minimum is bound like the ids: only our own constants form the statement's text.
  const std::string sql =
      "SELECT e.device_id, COALESCE(p.name, e.device_id), e.start_at, e.end_at, e.laps_sum, e.duration_sec\n"
      "           FROM pelmora_motion_events e\n"
      "           LEFT JOIN pelmora_device_profiles p ON p.device_id = e.device_id\n"
      "           WHERE e.closed = 1 AND e.laps_sum >= ?" +
      devices.condition + "\n           ORDER BY e.start_at ASC, e.device_id ASC";
  auto stmt = COLLECTOR_TRY(db.prepare(sql));
  COLLECTOR_TRY_STATUS(stmt.bind(1, min_laps));
  COLLECTOR_TRY_STATUS(bind_texts(stmt, 2, devices.values));
  std::vector<EventRow> rows;
  while (COLLECTOR_TRY(stmt.step())) {
    EventRow row;
    row.device_id = COLLECTOR_TRY(stmt.column_text(0));
    row.name = COLLECTOR_TRY(stmt.column_text(1));
    row.start_at = COLLECTOR_TRY(stmt.column_text(2));
    row.end_at = COLLECTOR_TRY(stmt.column_text(3));
    row.laps_sum = COLLECTOR_TRY(stmt.column_int64(4));
    row.duration_sec = COLLECTOR_TRY(stmt.column_int64(5));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<LocalDateTime> parse_or_quote(const std::string& stored, std::string_view prefix) {
  auto parsed = parse_stored_time(stored);
  if (!parsed) return fail(std::string(prefix) + repair_utf8(stored));
  return parsed;
}

}  // namespace

void to_json(Json& out, const MotionEventRecord& record) {
  out = Json::object();
  out["deviceId"] = record.device_id;
  out["name"] = record.name;
  out["startAtMs"] = record.start_at_ms;
  out["endAtMs"] = record.end_at_ms;
  out["dateKey"] = record.date_key;
  out["dayIndex"] = record.day_index;
  out["lapsSum"] = record.laps_sum;
  out["durationSec"] = record.duration_sec;
}

Result<std::vector<MotionEventRecord>> get_live_motion_events(DbState& state, const DeviceIds& device_ids,
                                                              std::optional<std::int64_t> min_laps) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  const std::int64_t threshold = min_laps && *min_laps > 0 ? *min_laps : 0;
  const std::vector<EventRow> rows = COLLECTOR_TRY(read_events(*conn, device_ids, threshold));
  std::vector<MotionEventRecord> records;
  if (rows.empty()) return records;

  const LocalDateTime base = COLLECTOR_TRY(parse_or_quote(rows.front().start_at, texts::kEventStartParseFailed));
  const std::int64_t base_day = days_from_civil({base.year, base.month, base.day});
  // One per column: each keeps the hour it last saw, and starts and ends lie in different hours.
  LocalInstantResolver starts;
  LocalInstantResolver ends;
  records.reserve(rows.size());
  for (const EventRow& row : rows) {
    const LocalDateTime start = COLLECTOR_TRY(parse_or_quote(row.start_at, texts::kEventStartParseFailed));
    const LocalDateTime end = COLLECTOR_TRY(parse_or_quote(row.end_at, texts::kEventEndParseFailed));
    const LocalInstant start_instant = starts.resolve(start);
    const LocalInstant end_instant = ends.resolve(end);
    const std::int64_t days = days_from_civil(start_instant.date) - base_day;
    MotionEventRecord record;
    record.device_id = row.device_id;
    record.name = row.name;
    record.start_at_ms = start_instant.epoch_seconds * 1000;
    record.end_at_ms = end_instant.epoch_seconds * 1000;
    record.date_key = format_local_date(start_instant.date);
    record.day_index = static_cast<std::int32_t>(std::clamp<std::int64_t>(days, 0, std::numeric_limits<std::int32_t>::max()));
    record.laps_sum = std::max<std::int64_t>(row.laps_sum, 0);
    record.duration_sec = std::max<std::int64_t>(row.duration_sec, 0);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace collector::db
