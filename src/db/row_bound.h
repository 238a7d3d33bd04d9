#pragma once
// A cheap upper bound of a table's row count, for sizing a large answer before it is written.

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace collector::db {

// The span of the ids in `id_column` (an INTEGER PRIMARY KEY of `table`): at least the number of
// rows and, where rows are only ever appended or cleared whole, about that. Two index seeks; 0 for
// an empty table. Both names are our own constants.
Result<std::uint64_t> row_count_bound(sql::Database& db, std::string_view table, std::string_view id_column);

}  // namespace collector::db
