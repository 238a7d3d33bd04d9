#pragma once
// The demo database's schema: a reduced copy of the live one (profiles and samples only). The
// setup hook opens the database and runs it there (falling back to memory like the live one).

#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace collector::demo_db {

inline constexpr std::string_view kDemoSampleIndexBatch =
    "\nCREATE INDEX IF NOT EXISTS idx_demo_samples_recorded ON demo_device_samples(recorded_at);"
    "\nCREATE INDEX IF NOT EXISTS idx_demo_samples_dev_time ON demo_device_samples(device_id, recorded_at);\n";

// Creates the two demo tables and their indexes when missing and migrates a samples table of an
// earlier version (finishing an interrupted rebuild first); idempotent. Returns the first error.
Status ensure_demo_schema(sql::Database& db);

}  // namespace collector::demo_db
