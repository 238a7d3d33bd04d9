#pragma once
// Opening a database file at start-up with a fallback to memory: the application must start even
// when its data folder or file is unusable, and the reason is reported instead of being lost.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace collector::db {

// Receives the one-line reason why a database lives in memory (the shell logs it).
using FallbackReport = std::function<void(std::string_view message)>;

struct FallbackOpen {
  std::string_view file_name;                           // joined to the data folder
  std::function<Status(sql::Database&)> ensure_schema;  // run on the opened connection
  std::string_view fallback_message;                    // prefix of the reason reported
  std::string_view memory_open_fatal;                   // texts of the two fatal failures
  std::string_view memory_schema_fatal;
};

// Creates `data_dir` when missing, opens `file_name` in it and prepares its schema; on any failure
// reports the reason and returns an in-memory database with the schema instead. Fails only when
// even the in-memory database cannot be set up: the text is then the fatal one followed by ": "
// and the database error, and start-up should end. `data_dir` carries the resolver's error when
// the folder could not be resolved.
Result<sql::Database> open_with_memory_fallback(const Result<std::filesystem::path>& data_dir, const FallbackOpen& how,
                                                const FallbackReport& report);

// Only the in-memory part: a new in-memory database with the schema, or the fatal text.
Result<sql::Database> open_memory_with_schema(const FallbackOpen& how);

// The live database "collector.db" with `ensure_schema`.
Result<sql::Database> open_live_db(const Result<std::filesystem::path>& data_dir, const FallbackReport& report);

}  // namespace collector::db
