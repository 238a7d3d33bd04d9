/*
 * Empties three tables in one transaction under the connection's lock; an early return skips the
 * commit.
 */
#include "db/clear.h"

#include <algorithm>
#include <limits>

namespace collector::db {

Result<std::uint32_t> clear_all_devices(DbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  auto tx = COLLECTOR_TRY(sql::Transaction::begin(*conn));
  COLLECTOR_TRY_STATUS(conn->exec("DELETE FROM pelmora_device_samples"));
  // SQLite keeps only the latest statement's count, so it is read before the next DELETE replaces
  // it.
  const auto deleted = static_cast<std::int64_t>(sqlite3_changes64(conn->handle()));
  COLLECTOR_TRY_STATUS(conn->exec("DELETE FROM pelmora_motion_events"));
  COLLECTOR_TRY_STATUS(conn->exec("DELETE FROM pelmora_device_list_hidden"));
  COLLECTOR_TRY_STATUS(tx.commit());
  return static_cast<std::uint32_t>(std::min<std::int64_t>(deleted, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace collector::db
