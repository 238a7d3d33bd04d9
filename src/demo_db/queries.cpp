#include "demo_db/queries.h"

#include <algorithm>
#include <limits>

namespace collector::demo_db {

std::int64_t demo_rssi(std::string_view device_id) {
  std::uint64_t h = 0;
  for (const char c : device_id) h = h * 31 + static_cast<unsigned char>(c);
  const std::uint64_t x = h ^ (h >> 33);
  const std::uint64_t y = x * 0xff51afd7ed558ccdULL;
  const std::uint64_t z = y ^ (y >> 31) ^ (y >> 33);
  const std::uint64_t w = z * 0xc4ceb9fe1a85ec53ULL;
  return -45 - static_cast<std::int64_t>(w % 41);
}

Result<std::uint32_t> demo_clear_samples(db::DemoDbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  COLLECTOR_TRY_STATUS(conn->exec("DELETE FROM demo_device_samples"));
  const auto deleted = static_cast<std::int64_t>(sqlite3_changes64(conn->handle()));
  return static_cast<std::uint32_t>(std::min<std::int64_t>(deleted, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace collector::demo_db
