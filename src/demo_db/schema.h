#pragma once
// The demo database: a reduced copy of the live schema (profiles and samples only), opened once at
// start-up.

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"
#include "db/open.h"

namespace collector::demo_db {

inline constexpr std::string_view kDemoSampleIndexBatch =
    "\nCREATE INDEX IF NOT EXISTS idx_demo_samples_recorded ON demo_device_samples(recorded_at);"
    "\nCREATE INDEX IF NOT EXISTS idx_demo_samples_dev_time ON demo_device_samples(device_id, recorded_at);\n";

// Creates the two demo tables and their indexes when missing and migrates a samples table of an
// earlier version (finishing an interrupted rebuild first); idempotent. Returns the first error.
Status ensure_demo_schema(sql::Database& db);

// "demo-collector.db" in `data_dir` with its schema, or an in-memory demo database when the file
// cannot be used (the reason goes to `report`). Fails only when the in-memory one cannot be set
// up either; start-up then ends with that text.
Result<sql::Database> open_demo_db(const Result<std::filesystem::path>& data_dir, const db::FallbackReport& report);

// A new in-memory demo database with its schema.
Result<sql::Database> open_demo_db_in_memory();

}  // namespace collector::demo_db
