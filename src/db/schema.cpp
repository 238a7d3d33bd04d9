#include "db/schema.h"

#include <charconv>
#include <string>

#include "common/local_time.h"

namespace collector::db {
namespace {

constexpr std::string_view kSampleColumns =
    "sample_id INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL, incremental INTEGER NOT NULL, "
    "today_count INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0, speed REAL NOT NULL DEFAULT 0, "
    "recorded_at TEXT NOT NULL";

constexpr std::string_view kSampleColumnNames = "sample_id, device_id, incremental, today_count, synced, speed, recorded_at";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Batch 1: the five tables, then the legacy device table goes.
const std::string& table_batch() {
  static const std::string batch = concat({
      "CREATE TABLE IF NOT EXISTS pelmora_device_profiles (device_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "updated_at TEXT NOT NULL);",
      "CREATE TABLE IF NOT EXISTS pelmora_device_samples (", kSampleColumns, ");",
      "CREATE TABLE IF NOT EXISTS pelmora_device_list_hidden (device_id TEXT PRIMARY KEY, hidden_at TEXT NOT NULL);",
      "CREATE TABLE IF NOT EXISTS pelmora_motion_events (event_id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "device_id TEXT NOT NULL, start_at TEXT NOT NULL, end_at TEXT NOT NULL, laps_sum INTEGER NOT NULL, "
      "duration_sec INTEGER NOT NULL DEFAULT 0, sample_count INTEGER NOT NULL DEFAULT 0, "
      "closed INTEGER NOT NULL DEFAULT 1, source TEXT NOT NULL DEFAULT 'live', created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL);",
      "CREATE TABLE IF NOT EXISTS pelmora_app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
      "updated_at TEXT NOT NULL);",
      "DROP TABLE IF EXISTS pelmora_devices;",
  });
  return batch;
}

// Negative sample values are clamped to 0 at every start. No index covers them, so checking every
// row would read the whole history at each start (seconds at a year). The highest sample id
// already checked is kept in the meta table and only rows above it are looked at: appends store
// clamped values, and ids only grow. A database without the mark (an earlier version's, or one
// written by another program) is checked whole once.
constexpr const char* kClampedThroughKey = "samples_clamped_through_id";

constexpr std::string_view kClampAbove =
    "UPDATE pelmora_device_samples\n"
    "SET\n"
    "incremental = MAX(incremental, 0),\n"
    "today_count = MAX(today_count, 0),\n"
    "speed = MAX(speed, 0.0)\n"
    "WHERE sample_id > ?1 AND (incremental < 0 OR today_count < 0 OR speed < 0)";

// The motion-event indexes. The partial index keeps finding a device's open event cheap however
// many closed events it has; readers that predate it ignore it.
constexpr std::string_view kEventIndexBatch =
    "CREATE INDEX IF NOT EXISTS idx_pelmora_motion_events_start_at ON pelmora_motion_events(start_at);"
    "CREATE INDEX IF NOT EXISTS idx_pelmora_motion_events_dev_start ON pelmora_motion_events(device_id, start_at);"
    "CREATE INDEX IF NOT EXISTS idx_pelmora_motion_events_laps ON pelmora_motion_events(laps_sum);"
    "CREATE INDEX IF NOT EXISTS idx_pelmora_motion_events_open ON pelmora_motion_events(device_id) WHERE closed = 0;";

Result<bool> table_exists(sql::Database& db, std::string_view table) {
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  COLLECTOR_TRY_STATUS(stmt.bind(1, table));
  return stmt.step();
}

Result<bool> has_legacy_columns(sql::Database& db, std::string_view samples) {
  if (COLLECTOR_TRY(column_exists(db, samples, "name"))) return true;
  return column_exists(db, samples, "rssi");
}

// Read by a statement that is finished before the caller goes on: an unfinished one would keep
// the table locked against the DROP that follows.
Result<std::int64_t> highest_sample_id(sql::Database& db, std::string_view table) {
  auto stmt = COLLECTOR_TRY(db.prepare(concat({"SELECT COALESCE(MAX(sample_id), 0) FROM ", table})));
  COLLECTOR_TRY(stmt.step());
  return stmt.column_int64(0);
}

// The mark of the clamp, 0 when there is none or it is not a whole number.
Result<std::int64_t> clamped_through(sql::Database& db) {
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT value FROM pelmora_app_meta WHERE key = ?1"));
  COLLECTOR_TRY_STATUS(stmt.bind(1, kClampedThroughKey));
  if (!COLLECTOR_TRY(stmt.step())) return 0;
  const std::string value = COLLECTOR_TRY(stmt.column_text(0));
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  return ec == std::errc() && end == value.data() + value.size() && id > 0 ? id : 0;
}

Status clamp_negative_samples(sql::Database& db) {
  const std::int64_t checked = COLLECTOR_TRY(clamped_through(db));
  auto clamp = COLLECTOR_TRY(db.prepare(kClampAbove));
  COLLECTOR_TRY_STATUS(clamp.bind(1, checked));
  COLLECTOR_TRY_STATUS(clamp.run());
  const std::int64_t highest = COLLECTOR_TRY(highest_sample_id(db, "pelmora_device_samples"));
  if (highest <= checked) return {};
  // The mark only saves the next start some work: when it cannot be written (a full disk, a
  // read-only folder, another program's write lock) the next start checks these rows again, and
  // this one goes on with the file instead of failing for it.
  auto mark = db.prepare(
      "INSERT INTO pelmora_app_meta (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  if (mark && mark->bind_all(kClampedThroughKey, std::to_string(highest), local_now_string())) (void)mark->run();
  return {};
}

void notify(const RebuildStepHook& hook, std::string_view step) {
  if (hook) hook(step);
}

// Steps 2 to 7 of the rebuild, inside the caller's savepoint: a crash at any point rolls the whole
// rebuild back at the next open, instead of leaving the history in a table nobody reads.
Status rebuild_samples_table(sql::Database& db, std::string_view samples, std::string_view index_batch,
                             const RebuildStepHook& hook) {
  const std::string fresh = std::string(samples) + "_new";
  COLLECTOR_TRY_STATUS(db.exec(concat({"CREATE TABLE ", fresh, " (", kSampleColumns, ")"})));
  notify(hook, "create");
  COLLECTOR_TRY_STATUS(db.exec(concat({"INSERT INTO ", fresh, "\n  (", kSampleColumnNames, ")\nSELECT ",
                                       kSampleColumnNames, "\nFROM ", samples})));
  notify(hook, "copy");
  COLLECTOR_TRY_STATUS(db.exec(concat({"DROP TABLE ", samples})));
  notify(hook, "drop");
  COLLECTOR_TRY_STATUS(db.exec(concat({"ALTER TABLE ", fresh, " RENAME TO ", samples})));
  notify(hook, "rename");
  COLLECTOR_TRY_STATUS(db.exec(index_batch));
  notify(hook, "indexes");
  return {};
}

}  // namespace

Result<bool> column_exists(sql::Database& db, std::string_view table, std::string_view column) {
  auto stmt = COLLECTOR_TRY(db.prepare(concat({"PRAGMA table_info(", table, ")"})));
  while (COLLECTOR_TRY(stmt.step())) {
    if (COLLECTOR_TRY(stmt.column_text(1)) == column) return true;
  }
  return false;
}

Status migrate_drop_sample_name_column(sql::Database& db, std::string_view samples, std::string_view profiles,
                                       std::string_view index_batch, const RebuildStepHook& hook) {
  if (!COLLECTOR_TRY(column_exists(db, samples, "name"))) return {};
  auto savepoint = COLLECTOR_TRY(sql::Savepoint::begin(db, "rebuild_samples"));
  // A device that already has a profile keeps it; rows without a name break NOT NULL and are skipped.
  COLLECTOR_TRY_STATUS(db.exec(concat({"INSERT OR IGNORE INTO ", profiles,
                                       " (device_id, name, updated_at)\n"
                                       "SELECT device_id, MAX(name), datetime('now', 'localtime')\nFROM ",
                                       samples, "\nGROUP BY device_id"})));
  notify(hook, "names");
  COLLECTOR_TRY_STATUS(rebuild_samples_table(db, samples, index_batch, hook));
  return savepoint.release();
}

Status migrate_drop_sample_rssi_column(sql::Database& db, std::string_view samples, std::string_view index_batch,
                                       const RebuildStepHook& hook) {
  if (!COLLECTOR_TRY(column_exists(db, samples, "rssi"))) return {};
  auto savepoint = COLLECTOR_TRY(sql::Savepoint::begin(db, "rebuild_samples"));
  COLLECTOR_TRY_STATUS(rebuild_samples_table(db, samples, index_batch, hook));
  return savepoint.release();
}

Status recover_interrupted_rebuild(sql::Database& db, std::string_view samples, std::string_view index_batch) {
  const std::string fresh = std::string(samples) + "_new";
  if (!COLLECTOR_TRY(table_exists(db, fresh))) return {};
  auto savepoint = COLLECTOR_TRY(sql::Savepoint::begin(db, "recover_samples"));
  if (!COLLECTOR_TRY(table_exists(db, samples))) {
    // Interrupted between DROP and RENAME: the copy is complete.
    COLLECTOR_TRY_STATUS(db.exec(concat({"ALTER TABLE ", fresh, " RENAME TO ", samples})));
  } else if (COLLECTOR_TRY(has_legacy_columns(db, samples))) {
    // Interrupted before DROP: the original is whole; the rebuild runs again.
    COLLECTOR_TRY_STATUS(db.exec(concat({"DROP TABLE ", fresh})));
  } else {
    // An earlier run created an empty samples table in front of the finished copy and may have
    // stored new samples there since. Older rows keep their ids; newer ones follow them.
    const std::int64_t offset = COLLECTOR_TRY(highest_sample_id(db, fresh));
    auto move = COLLECTOR_TRY(db.prepare(concat({"INSERT INTO ", fresh, " (", kSampleColumnNames,
                                                 ") SELECT sample_id + ?1, device_id, incremental, today_count, "
                                                 "synced, speed, recorded_at FROM ",
                                                 samples, " ORDER BY sample_id"})));
    COLLECTOR_TRY_STATUS(move.bind(1, offset));
    COLLECTOR_TRY_STATUS(move.run());
    COLLECTOR_TRY_STATUS(db.exec(concat({"DROP TABLE ", samples})));
    COLLECTOR_TRY_STATUS(db.exec(concat({"ALTER TABLE ", fresh, " RENAME TO ", samples})));
  }
  COLLECTOR_TRY_STATUS(db.exec(index_batch));
  return savepoint.release();
}

Status ensure_schema(sql::Database& db) {
  constexpr std::string_view kSamples = "pelmora_device_samples";
  COLLECTOR_TRY_STATUS(recover_interrupted_rebuild(db, kSamples, kLiveSampleIndexBatch));
  COLLECTOR_TRY_STATUS(db.exec(table_batch()));
  COLLECTOR_TRY_STATUS(db.exec(kLiveSampleIndexBatch));
  COLLECTOR_TRY_STATUS(migrate_drop_sample_name_column(db, kSamples, "pelmora_device_profiles", kLiveSampleIndexBatch));
  COLLECTOR_TRY_STATUS(migrate_drop_sample_rssi_column(db, kSamples, kLiveSampleIndexBatch));
  COLLECTOR_TRY_STATUS(clamp_negative_samples(db));
  return db.exec(kEventIndexBatch);
}

}  // namespace collector::db
