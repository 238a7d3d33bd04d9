#include "db/motion_events_query.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string>

#include "common/local_time.h"
#include "common/text.h"
#include "db/row_bound.h"
#include "db/stored_time.h"
#include "db/texts.h"

namespace collector::db {
namespace {

// The minimum is bound like the ids and the days: only our own constants form the statements' text.
// Parameters: 1 the minimum, 2 and 3 the day bounds (when ranged), then the ids.
std::string events_sql(const DeviceIdClause& devices, bool ranged) {
  return "SELECT e.device_id, COALESCE(p.name, e.device_id), e.start_at, e.end_at, e.laps_sum, e.duration_sec\n"
         "           FROM pelmora_motion_events e\n"
         "           LEFT JOIN pelmora_device_profiles p ON p.device_id = e.device_id\n"
         "           WHERE e.closed = 1 AND e.laps_sum >= ?" +
         std::string(ranged ? " AND e.start_at >= ? AND e.start_at < ?" : "") + devices.condition +
         "\n           ORDER BY e.start_at ASC, e.device_id ASC";
}

// The start of the first event the whole answer would hold, which sets its base day. The unary
// plus keeps the planner on the start-time index, which it walks from the earliest start and
// leaves at the first event that passes.
std::string first_start_sql(const DeviceIdClause& devices) {
  return "SELECT e.start_at FROM pelmora_motion_events e WHERE e.closed = 1 AND +e.laps_sum >= ?" +
         devices.condition + " ORDER BY e.start_at ASC LIMIT 1";
}

// One event as read: texts valid until the next step.
struct EventRow {
  std::string_view device_id;
  std::string_view name;
  std::string_view start_at;
  std::string_view end_at;
  std::int64_t laps_sum = 0;
  std::int64_t duration_sec = 0;
};

Result<EventRow> read_row(const sql::Statement& stmt) {
  EventRow row;
  row.device_id = COLLECTOR_TRY(stmt.column_text_view(0));
  row.name = COLLECTOR_TRY(stmt.column_text_view(1));
  row.start_at = COLLECTOR_TRY(stmt.column_text_view(2));
  row.end_at = COLLECTOR_TRY(stmt.column_text_view(3));
  row.laps_sum = COLLECTOR_TRY(stmt.column_int64(4));
  row.duration_sec = COLLECTOR_TRY(stmt.column_int64(5));
  return row;
}

Result<LocalDateTime> parse_or_quote(std::string_view stored, std::string_view prefix) {
  auto parsed = parse_stored_time(stored);
  if (!parsed) return fail(std::string(prefix) + repair_utf8(stored));
  return parsed;
}

// Writes the records as the rows arrive.
class EventsText {
 public:
  explicit EventsText(std::uint64_t expected_events) {
    // About 170 bytes an event; room for more without copying the text as it grows.
    text_.reserve(expected_events * 200);
    text_.append('[');
  }

  // The base day is the start day of the first event written, unless one was set before.
  void set_base_day(const LocalDate& day) { base_day_ = days_from_civil(day); }

  // Writes the event unless `days` leaves it out.
  Status add(const EventRow& row, const std::optional<DayRange>& days) {
    const LocalDateTime start = COLLECTOR_TRY(parse_or_quote(row.start_at, texts::kEventStartParseFailed));
    const LocalDateTime end = COLLECTOR_TRY(parse_or_quote(row.end_at, texts::kEventEndParseFailed));
    if (!base_day_) base_day_ = days_from_civil({start.year, start.month, start.day});
    const LocalInstant start_instant = starts_.resolve(start);
    // The index range goes by the stored text; the answer goes by the local day of the start.
    if (days && !days->contains(start_instant.date)) return {};
    const LocalInstant end_instant = ends_.resolve(end);
    const std::int64_t day_index = days_from_civil(start_instant.date) - *base_day_;

    if (!first_) text_.append(',');
    first_ = false;
    text_.append(record_start(row));
    put_number(start_instant.epoch_seconds * 1000);
    text_.append(R"(,"endAtMs":)");
    put_number(end_instant.epoch_seconds * 1000);
    text_.append(R"(,"dateKey":")");
    text_.append(format_local_date(start_instant.date));
    text_.append(R"(","dayIndex":)");
    put_number(std::clamp<std::int64_t>(day_index, 0, std::numeric_limits<std::int32_t>::max()));
    text_.append(R"(,"lapsSum":)");
    put_number(std::max<std::int64_t>(row.laps_sum, 0));
    text_.append(R"(,"durationSec":)");
    put_number(std::max<std::int64_t>(row.duration_sec, 0));
    text_.append('}');
    return {};
  }

  Json finish() {
    text_.append(']');
    return text_.finish();
  }

 private:
  void put_number(std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // `{"deviceId":…,"name":…,"startAtMs":`, the same for every event of a device.
  const std::string& record_start(const EventRow& row) {
    auto found = record_starts_.find(row.device_id);
    if (found == record_starts_.end()) {
      std::string start = R"({"deviceId":)" + dump_json(Json(std::string(row.device_id))) + R"(,"name":)" +
                          dump_json(Json(std::string(row.name))) + R"(,"startAtMs":)";
      found = record_starts_.emplace(std::string(row.device_id), std::move(start)).first;
    }
    return found->second;
  }

  RawJsonBuilder text_;
  bool first_ = true;
  std::optional<std::int64_t> base_day_;
  // One per column: each keeps the hour it last saw, and starts and ends lie in different hours.
  LocalInstantResolver starts_;
  LocalInstantResolver ends_;
  std::map<std::string, std::string, std::less<>> record_starts_;
};

// The start day of the first event of the unranged answer, or none when it has no event.
Result<std::optional<LocalDate>> first_start_day(sql::Database& db, const DeviceIdClause& devices,
                                                 std::int64_t minimum) {
  auto stmt = COLLECTOR_TRY(db.prepare(first_start_sql(devices)));
  COLLECTOR_TRY_STATUS(stmt.bind(1, minimum));
  COLLECTOR_TRY_STATUS(bind_texts(stmt, 2, devices.values));
  if (!COLLECTOR_TRY(stmt.step())) return std::optional<LocalDate>();
  const LocalDateTime start =
      COLLECTOR_TRY(parse_or_quote(COLLECTOR_TRY(stmt.column_text_view(0)), texts::kEventStartParseFailed));
  return std::optional<LocalDate>(LocalDate{start.year, start.month, start.day});
}

// The events whose stored start lies in `days`, counted on the start-time index alone: at least as
// many as the ranged answer holds. The span of the ids would size a week's answer as the whole
// table's, which grows with every year kept.
Result<std::uint64_t> events_starting_in(sql::Database& db, const DayRange& days) {
  auto stmt =
      COLLECTOR_TRY(db.prepare("SELECT COUNT(*) FROM pelmora_motion_events WHERE start_at >= ? AND start_at < ?"));
  COLLECTOR_TRY_STATUS(stmt.bind_all(days.lower(), days.upper()));
  if (!COLLECTOR_TRY(stmt.step())) return std::uint64_t{0};
  return static_cast<std::uint64_t>(COLLECTOR_TRY(stmt.column_int64(0)));
}

}  // namespace

Result<Json> get_live_motion_events(DbState& state, const DeviceIds& device_ids, std::optional<std::int64_t> min_laps,
                                    const std::optional<DayRange>& days) {
  auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
  const DeviceIdClause devices = device_id_in_clause("e", device_ids);
  const std::int64_t minimum = min_laps && *min_laps > 0 ? *min_laps : std::int64_t{0};
  std::optional<LocalDate> base_day;
  if (days) {
    base_day = COLLECTOR_TRY(first_start_day(*conn, devices, minimum));
    if (!base_day) return Json::array();
  }
  auto stmt = COLLECTOR_TRY(conn->prepare(events_sql(devices, days.has_value())));
  COLLECTOR_TRY_STATUS(stmt.bind(1, minimum));
  int next_parameter = 2;
  if (days) {
    COLLECTOR_TRY_STATUS(stmt.bind(2, days->lower()));
    COLLECTOR_TRY_STATUS(stmt.bind(3, days->upper()));
    next_parameter = 4;
  }
  COLLECTOR_TRY_STATUS(bind_texts(stmt, next_parameter, devices.values));

  const std::uint64_t expected = days ? COLLECTOR_TRY(events_starting_in(*conn, *days))
                                      : COLLECTOR_TRY(row_count_bound(*conn, "pelmora_motion_events", "event_id"));
  EventsText events(expected);
  if (base_day) events.set_base_day(*base_day);
  // A row that does not convert is remembered and the rest are still read, so a read failure
  // further on wins, as it would if every row were read before any was converted.
  std::optional<Error> conversion_error;
  while (COLLECTOR_TRY(stmt.step())) {
    const EventRow row = COLLECTOR_TRY(read_row(stmt));
    if (conversion_error) continue;
    if (auto added = events.add(row, days); !added) conversion_error = std::move(added).error();
  }
  if (conversion_error) return fail(std::move(*conversion_error));
  return events.finish();
}

}  // namespace collector::db
