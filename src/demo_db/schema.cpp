/*
 * Brings a demo database to the current schema: repair, create, then migrate, stopping at the
 * first error. The statements here use IF NOT EXISTS, so tables and indexes already present stay
 * as they are.
 */
#include "demo_db/schema.h"

#include "db/schema.h"

namespace collector::demo_db {
namespace {

constexpr std::string_view kDemoTableBatch =
    "\nCREATE TABLE IF NOT EXISTS demo_device_profiles (\n  device_id TEXT PRIMARY KEY,\n  name TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n);\nCREATE TABLE IF NOT EXISTS demo_device_samples (\n"
    "  sample_id INTEGER PRIMARY KEY AUTOINCREMENT,\n  device_id TEXT NOT NULL,\n  incremental INTEGER NOT NULL,\n"
    "  today_count INTEGER NOT NULL,\n  synced INTEGER NOT NULL DEFAULT 0,\n  speed REAL NOT NULL DEFAULT 0,\n"
    "  recorded_at TEXT NOT NULL\n);\n";

constexpr std::string_view kSamples = "demo_device_samples";

}  // namespace

Status ensure_demo_schema(sql::Database& db) {
  // Must come first: with the samples table dropped and only its copy left, the CREATE below would
  // put an empty table under that name.
  COLLECTOR_TRY_STATUS(db::recover_interrupted_rebuild(db, kSamples, kDemoSampleIndexBatch));
  COLLECTOR_TRY_STATUS(db.exec(kDemoTableBatch));
  COLLECTOR_TRY_STATUS(db.exec(kDemoSampleIndexBatch));
  COLLECTOR_TRY_STATUS(db::migrate_drop_sample_name_column(db, kSamples, "demo_device_profiles", kDemoSampleIndexBatch));
  return db::migrate_drop_sample_rssi_column(db, kSamples, kDemoSampleIndexBatch);
}

}  // namespace collector::demo_db
