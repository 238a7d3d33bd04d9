#include "db/motion_backfill.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "common/local_time.h"
#include "common/saturating.h"
#include "common/text.h"

namespace collector::db {
namespace {

constexpr const char* kMarkerKey = "motion_events_backfill_v1";
constexpr const char* kMarkerDone = "done";

Result<std::optional<std::string>> read_motion_backfill_marker(sql::Database& db) {
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT value FROM pelmora_app_meta WHERE key = ?1"));
  COLLECTOR_TRY_STATUS(stmt.bind(1, kMarkerKey));
  if (!COLLECTOR_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(COLLECTOR_TRY(stmt.column_text(0)));
}

Result<bool> marker_done(sql::Database& db) {
  const auto value = COLLECTOR_TRY(read_motion_backfill_marker(db));
  return value == kMarkerDone;
}

Status write_motion_backfill_marker(sql::Database& db, const Clock& clock) {
  auto stmt = COLLECTOR_TRY(db.prepare(
      "INSERT INTO pelmora_app_meta (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"));
  COLLECTOR_TRY_STATUS(stmt.bind_all(kMarkerKey, kMarkerDone, local_now_string(clock)));
  return stmt.run();
}

// Whether the rebuild could store anything: the marker written in a transaction that is rolled
// back. A file that opened read-write can still refuse every write (a read-only folder has no
// room for the journal, a full disk, another program's write lock).
bool can_write(sql::Database& db, const Clock& clock) {
  auto tx = sql::Transaction::begin(db);
  return tx && write_motion_backfill_marker(db, clock);
}

Result<std::int64_t> count_samples(sql::Database& db) {
  auto count = COLLECTOR_TRY(db.prepare("SELECT COUNT(1) FROM pelmora_device_samples"));
  COLLECTOR_TRY(count.step());
  return count.column_int64(0);
}

// One device's bout while the samples stream past.
struct Bout {
  std::string start;
  std::string end;
  std::int64_t laps = 0;
  std::int64_t samples = 0;
};

class EventWriter {
 public:
  static Result<EventWriter> prepare(sql::Database& db, const Clock& clock) {
    auto stmt = COLLECTOR_TRY(db.prepare(
        "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, sample_count, "
        "closed, source, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"));
    return EventWriter(std::move(stmt), clock);
  }

  // insert_backfill_event
  Status insert(std::string_view key, const Bout& bout, std::string_view end, bool closed) {
    COLLECTOR_TRY_STATUS(insert_.bind_all(key, bout.start, end, std::max<std::int64_t>(bout.laps, 0),
                                          seconds_between(bout.start, end), std::max<std::int64_t>(bout.samples, 1),
                                          std::int64_t{closed ? 1 : 0}, "backfill", local_now_string(clock_)));
    auto status = insert_.run();
    insert_.reset();
    if (status) ++written_;
    return status;
  }

  std::uint32_t written() const {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(written_, std::numeric_limits<std::uint32_t>::max()));
  }

 private:
  EventWriter(sql::Statement stmt, const Clock& clock) : insert_(std::move(stmt)), clock_(clock) {}
  sql::Statement insert_;
  const Clock& clock_;
  std::uint64_t written_ = 0;
};

// Derives the events from the samples, read one row at a time in (device, time, id) order: a year
// of samples never has to fit in memory. Only the pending bouts (one per device) are kept.
Result<std::uint32_t> rebuild_events(sql::Database& db, const Clock& clock) {
  COLLECTOR_TRY_STATUS(db.exec("DELETE FROM pelmora_motion_events"));
  auto writer = COLLECTOR_TRY(EventWriter::prepare(db, clock));
  auto samples = COLLECTOR_TRY(db.prepare(
      "SELECT device_id, incremental, recorded_at FROM pelmora_device_samples "
      "ORDER BY device_id ASC, recorded_at ASC, sample_id ASC"));
  std::map<std::string, Bout, std::less<>> pending;
  while (COLLECTOR_TRY(samples.step())) {
    const std::string raw_id = COLLECTOR_TRY(samples.column_text(0));
    const std::int64_t incremental = COLLECTOR_TRY(samples.column_int64(1));
    const std::string raw_at = COLLECTOR_TRY(samples.column_text(2));
    const std::string_view key = trim(raw_id);
    const std::string_view at = trim(raw_at);
    if (key.empty() || at.empty()) continue;

    auto it = pending.find(key);
    if (incremental <= 0) {
      if (it == pending.end()) continue;
      COLLECTOR_TRY_STATUS(writer.insert(key, it->second, at, /*closed=*/true));
      pending.erase(it);
      continue;
    }
    if (it == pending.end()) it = pending.emplace(std::string(key), Bout{std::string(at), std::string(at)}).first;
    it->second.end = at;
    it->second.laps = saturating_add(it->second.laps, incremental);
    it->second.samples += 1;
  }
  for (const auto& [key, bout] : pending) COLLECTOR_TRY_STATUS(writer.insert(key, bout, bout.end, /*closed=*/false));
  return writer.written();
}

}  // namespace

void to_json(Json& out, const MotionBackfillCheck& check) {
  out = Json::object();
  out["initialized"] = check.initialized;
  out["shouldRun"] = check.should_run;
}

void to_json(Json& out, const MotionBackfillResult& result) {
  out = Json::object();
  out["performed"] = result.performed;
  out["importedEvents"] = result.imported_events;
}

Result<MotionBackfillCheck> motion_backfill_check_needed(DbState& state, const Clock& clock) {
  // The page shows the rebuild over everything else until it is done. Over a file that takes no
  // writes it could never be done, and the page would stay locked: nothing is due then, and the
  // next start asks again. The commands that read and write say what is wrong with the file.
  auto conn = COLLECTOR_TRY(state.conn.lock_if_writable());
  if (!conn) return MotionBackfillCheck{false, false};
  if (COLLECTOR_TRY(marker_done(**conn))) return MotionBackfillCheck{true, false};
  if (COLLECTOR_TRY(count_samples(**conn)) > 0) return MotionBackfillCheck{false, can_write(**conn, clock)};
  // Without samples nothing is due either way; the mark only spares the next start this count.
  if (!write_motion_backfill_marker(**conn, clock)) return MotionBackfillCheck{false, false};
  return MotionBackfillCheck{true, false};
}

Result<MotionBackfillResult> motion_backfill_if_needed(DbState& state, const Clock& clock) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  if (COLLECTOR_TRY(marker_done(*conn))) return MotionBackfillResult{false, 0};
  auto tx = COLLECTOR_TRY(sql::Transaction::begin(*conn));
  const std::uint32_t imported = COLLECTOR_TRY(rebuild_events(*conn, clock));
  COLLECTOR_TRY_STATUS(write_motion_backfill_marker(*conn, clock));
  COLLECTOR_TRY_STATUS(tx.commit());
  return MotionBackfillResult{true, imported};
}

}  // namespace collector::db
