#pragma once
// The live database's schema: creating it, migrating databases of earlier versions, and the two
// samples-table rebuilds that the demo schema reuses on its own tables.

#include <functional>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace collector::db {

// The samples index batch of the live database, also handed to the rebuilds.
inline constexpr std::string_view kLiveSampleIndexBatch =
    "CREATE INDEX IF NOT EXISTS idx_pelmora_samples_recorded ON pelmora_device_samples(recorded_at);"
    "CREATE INDEX IF NOT EXISTS idx_pelmora_samples_dev_time ON pelmora_device_samples(device_id, recorded_at);"
    // Finds each device's latest sample (the device table) with one seek instead of a scan of all
    // its samples.
    "CREATE INDEX IF NOT EXISTS idx_pelmora_samples_dev_id ON pelmora_device_samples(device_id, sample_id);";

// Brings a live connection to the current schema; idempotent. Creates the five tables and their
// indexes, drops the legacy device table, finishes a samples-table rebuild that an earlier run left
// half done, rebuilds a samples table that still carries `name` or `rssi`, and clamps negative
// sample values to 0 in the samples not checked at an earlier run (the meta key
// "samples_clamped_through_id" holds the highest id checked). Returns the first SQLite error; the
// caller holds the connection's lock.
Status ensure_schema(sql::Database& db);

// Whether `table` has a column named exactly `column` (case-sensitive); false for a missing table.
// `table` is one of our own constant names, never outside input.
Result<bool> column_exists(sql::Database& db, std::string_view table, std::string_view column);

// Called between the steps of a rebuild with the step's name; lets tests stop a rebuild where a
// crash would. Production passes none.
using RebuildStepHook = std::function<void(std::string_view step)>;

// When `samples` still has a `name` column: copies each device's greatest name into `profiles`
// (existing profiles win) and rebuilds `samples` without `name` and `rssi`, keeping every
// sample_id and re-creating its indexes through `index_batch`. All of it in one savepoint.
Status migrate_drop_sample_name_column(sql::Database& db, std::string_view samples, std::string_view profiles,
                                       std::string_view index_batch, const RebuildStepHook& hook = {});

// When `samples` still has an `rssi` column: the same rebuild without copying names.
Status migrate_drop_sample_rssi_column(sql::Database& db, std::string_view samples, std::string_view index_batch,
                                       const RebuildStepHook& hook = {});

// Finishes what a rebuild interrupted without a transaction (by an earlier version) left behind:
// a leftover `<samples>_new` table. When `samples` is gone the copy is renamed into its place; when
// `samples` still has its old columns the copy is dropped and the rebuild runs again; when an empty
// or newer `samples` was created in front of the copy, its rows are appended after the copy's rows
// (ids shifted past them) and the copy takes its place. Nothing is lost in any case.
Status recover_interrupted_rebuild(sql::Database& db, std::string_view samples, std::string_view index_batch);

}  // namespace collector::db
