#include "db/row_bound.h"

#include <string>

namespace collector::db {

Result<std::uint64_t> row_count_bound(sql::Database& db, std::string_view table, std::string_view id_column) {
  const std::string column(id_column);
  const std::string from = " FROM " + std::string(table) + ")";
  // Each aggregate alone in its own SELECT: SQLite seeks the end of the key only for a lone MIN or
  // MAX, and scans the whole table (a second at a year of samples) for the two side by side.
  auto stmt = COLLECTOR_TRY(
      db.prepare("SELECT (SELECT MIN(" + column + ")" + from + ", (SELECT MAX(" + column + ")" + from));
  if (!COLLECTOR_TRY(stmt.step())) return 0;
  const auto first = COLLECTOR_TRY(stmt.column_optional_int64(0));
  const auto last = COLLECTOR_TRY(stmt.column_optional_int64(1));
  if (!first || !last || *last < *first) return 0;
  return static_cast<std::uint64_t>(*last - *first) + 1;
}

}  // namespace collector::db
