#pragma once
// The one device filter of the storage queries: a list of device ids becomes an SQL condition with
// one bound value per id, so an id never reaches the statement's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sqlite.h"

namespace collector::db {

using DeviceIds = std::optional<std::vector<std::string>>;

struct DeviceIdClause {
  std::string condition;            // empty, or " AND {alias}.device_id IN (?, ?, ...)"
  std::vector<std::string> values;  // the ids to bind, in order, unchanged (not trimmed, not de-duplicated)
};

// No list or an empty list gives no condition (every device). Otherwise the condition starts with
// " AND ", so it always follows another condition; the caller binds `values` to its placeholders
// after any parameters that come earlier in the statement. `alias` is one of our own constants.
DeviceIdClause device_id_in_clause(std::string_view alias, const DeviceIds& ids);

// Binds `values` as texts to the parameters first_index, first_index + 1, ...
Status bind_texts(sql::Statement& stmt, int first_index, const std::vector<std::string>& values);

}  // namespace collector::db
