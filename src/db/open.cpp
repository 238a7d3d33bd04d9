/*
 * Opens a database from a file and falls back to one in memory, so that start-up can go on without
 * a usable file. open_file turns each obstacle, from an unresolved folder to a failed schema, into
 * one error text. open_with_memory_fallback reports that text and sets up the memory database,
 * whose own failure is the one passed to the caller.
 */
#include "db/open.h"

#include <string>
#include <system_error>

#include "common/text.h"
#include "db/schema.h"
#include "db/texts.h"

namespace collector::db {
namespace {

// The file database, or the reason it cannot serve.
Result<sql::Database> open_file(const Result<std::filesystem::path>& data_dir, const FallbackOpen& how) {
  if (!data_dir) return fail("data folder not resolved: " + data_dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  if (ec) return fail(data_dir->string() + ": " + ec.message());
  const std::string path = (*data_dir / how.file_name).string();
  // SQLite takes the path as zero-terminated UTF-8, so an embedded zero would cut it short and
  // name another file.
  if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) return fail("database path is not valid text");
  auto db = sql::Database::open(path);
  if (!db) return fail(path + ": " + db.error());
  // SQLite can open a file without reading it, so one that is no database may first fail here.
  if (auto schema = how.ensure_schema(*db); !schema) return fail(path + ": " + schema.error());
  return db;
}

}  // namespace

Result<sql::Database> open_with_memory_fallback(const Result<std::filesystem::path>& data_dir, const FallbackOpen& how,
                                                const FallbackReport& report) {
  auto file = open_file(data_dir, how);
  if (file) return file;
  // The report may be empty, and calling an empty std::function throws.
  if (report) report(std::string(how.fallback_message) + file.error());
  return open_memory_with_schema(how);
}

Result<sql::Database> open_memory_with_schema(const FallbackOpen& how) {
  auto memory = sql::Database::open_in_memory();
  if (!memory) return fail(std::string(how.memory_open_fatal) + ": " + memory.error());
  if (auto schema = how.ensure_schema(*memory); !schema) {
    return fail(std::string(how.memory_schema_fatal) + ": " + schema.error());
  }
  return memory;
}

Result<sql::Database> open_live_db(const Result<std::filesystem::path>& data_dir, const FallbackReport& report) {
  const FallbackOpen how{"collector.db", ensure_schema, texts::kLiveFallback, texts::kLiveMemoryOpenFailed,
                         texts::kLiveMemorySchemaFailed};
  return open_with_memory_fallback(data_dir, how, report);
}

}  // namespace collector::db
