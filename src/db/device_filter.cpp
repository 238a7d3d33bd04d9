/*
 * Builds one placeholder per id and later binds the ids in the same order, so a statement's
 * parameter count has to follow the list's length.
 */
#include "db/device_filter.h"

namespace collector::db {

DeviceIdClause device_id_in_clause(std::string_view alias, const DeviceIds& ids) {
  DeviceIdClause clause;
  if (!ids || ids->empty()) return clause;
  clause.condition = " AND ";
  clause.condition += alias;
  clause.condition += ".device_id IN (";
  for (std::size_t i = 0; i < ids->size(); ++i) clause.condition += i == 0 ? "?" : ", ?";
  clause.condition += ")";
  clause.values = *ids;
  return clause;
}

Status bind_texts(sql::Statement& stmt, int first_index, const std::vector<std::string>& values) {
  int index = first_index;
  // A failed bind returns at once, leaving the later values unbound.
  for (const auto& value : values) COLLECTOR_TRY_STATUS(stmt.bind(index++, value));
  return {};
}

}  // namespace collector::db
