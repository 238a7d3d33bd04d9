/*
 * Fills the demo tables with generated samples and reports the row count. A call takes the
 * connection lock, counts the samples and returns early if there are some; otherwise it opens a
 * transaction, empties both tables, fixes the first midnight and writes each device's profile
 * followed by its samples. The lock is held from the count to the commit, so no other user of that
 * lock can fill the tables in between. Leaving at a failed step drops the uncommitted transaction.
 */
#include "demo_db/dataset.h"

#include <chrono>
#include <string>

#include "common/local_time.h"
#include "demo_db/generator.h"
#include "demo_db/texts.h"

namespace collector::demo_db {
namespace {

constexpr std::string_view kInsertSample =
    "\nINSERT INTO demo_device_samples\n  (device_id, incremental, today_count, synced, speed, recorded_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n";
constexpr std::string_view kUpsertProfile =
    "\nINSERT INTO demo_device_profiles (device_id, name, updated_at)\nVALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(device_id) DO UPDATE SET\n  name = excluded.name,\n  updated_at = excluded.updated_at\n";

// Local midnight of the day before yesterday, when it maps to exactly one instant.
Result<std::int64_t> start_instant(const Clock& clock) {
  const auto now = std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  const LocalDateTime today = to_local_time(now);
  // Subtracting in day numbers carries over month ends: 2024-03-01 minus 2 gives 2024-02-28.
  const LocalDate start = civil_from_days(days_from_civil({today.year, today.month, today.day}) - 2);
  const ResolvedLocalTime midnight = resolve_local_time({start.year, start.month, start.day, 0, 0, 0});
  if (midnight.mapping != LocalMapping::kUnique) return fail(std::string(texts::kMidnightUnresolved));
  return midnight.epoch_seconds;
}

Result<std::int64_t> sample_count(sql::Database& db) {
  auto count = COLLECTOR_TRY(db.prepare("SELECT COUNT(*) FROM demo_device_samples"));
  COLLECTOR_TRY(count.step());
  return count.column_int64(0);
}

}  // namespace

void to_json(Json& json, const DemoDatasetResult& result) {
  json = Json::object();
  json["created"] = result.created;
  json["rows"] = result.rows;
  json["devices"] = result.devices;
}

Result<DemoDatasetResult> generate_demo_dataset(db::DemoDbState& state, const Clock& clock) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  sql::Database& db = *conn;

  const std::int64_t existing = COLLECTOR_TRY(sample_count(db));
  // The device figure is the generator's constant, not a count, so it stays the same when some
  // devices have lost their rows.
  if (existing > 0) return DemoDatasetResult{false, static_cast<std::uint64_t>(existing), kDemoDeviceCount};

  auto tx = COLLECTOR_TRY(sql::Transaction::begin(db));
  COLLECTOR_TRY_STATUS(db.exec("DELETE FROM demo_device_samples"));
  COLLECTOR_TRY_STATUS(db.exec("DELETE FROM demo_device_profiles"));
  // Can fail after the deletes above; returning before the commit brings the old rows back.
  const std::int64_t start = COLLECTOR_TRY(start_instant(clock));

  auto insert = COLLECTOR_TRY(db.prepare(kInsertSample));
  auto upsert = COLLECTOR_TRY(db.prepare(kUpsertProfile));
  // Taken once, so the profiles of one data set share the same time.
  const std::string updated_at = local_now_string(clock);

  std::uint64_t inserted = 0;
  for (int w = 0; w < kDemoDeviceCount; ++w) {
    const std::string id = demo_device_id(w);
    COLLECTOR_TRY_STATUS(upsert.bind_all(id, demo_device_name(w), updated_at));
    COLLECTOR_TRY_STATUS(upsert.run());
    // SQLite refuses new bindings on a statement that has been stepped until it is reset, so this
    // must precede the next device.
    upsert.reset();
    for (const GeneratedSample& sample : demo_device_samples(w)) {
      // Days follow at fixed 86,400 s steps from the first midnight; the milliseconds are dropped.
      const std::int64_t instant = start + sample.day * std::int64_t{86400} + sample.offset_ms / 1000;
      COLLECTOR_TRY_STATUS(insert.bind_all(id, sample.incremental, sample.today_count, std::int64_t{1},
                                           static_cast<double>(sample.incremental),
                                           format_local_datetime(to_local_time(instant))));
      COLLECTOR_TRY_STATUS(insert.run());
      insert.reset();
      ++inserted;
    }
  }
  COLLECTOR_TRY_STATUS(tx.commit());
  return DemoDatasetResult{true, inserted, kDemoDeviceCount};
}

Result<DemoDatasetResult> demo_ensure_dataset(db::DemoDbState& state) { return generate_demo_dataset(state); }

}  // namespace collector::demo_db
