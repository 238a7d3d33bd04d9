/*
 * Answers the demo commands by locking the demo connection and running the shared readers on the
 * demo tables; a failed lock returns before any statement runs. The device table adds a hashed
 * signal strength to each row, and clearing issues its own delete.
 */
#include "demo_db/queries.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/text.h"
#include "db/chart_series.h"
#include "demo_db/texts.h"

namespace collector::demo_db {
namespace {

std::string demo_base_day_error(std::string_view) { return std::string(texts::kChartBaseDayParseFailed); }

std::string demo_time_parse_error(std::string_view stored, std::string_view description) {
  // The stored text may not be valid UTF-8, so it is repaired before it joins the message.
  return std::string(texts::kChartTimeParseFailedPrefix) + repair_utf8(stored) + "): " + std::string(description);
}

const db::ChartSeriesSource& demo_chart_source() {
  static const db::ChartSeriesSource source{kDemoTables.samples,     kDemoTables.profiles, false, 2,
                                            demo_base_day_error, demo_time_parse_error};
  return source;
}

}  // namespace

std::int64_t demo_rssi(std::string_view device_id) {
  std::uint64_t h = 0;
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the hash
  // would differ between platforms.
  for (const char c : device_id) h = h * 31 + static_cast<unsigned char>(c);
  const std::uint64_t x = h ^ (h >> 33);
  const std::uint64_t y = x * 0xff51afd7ed558ccdULL;
  const std::uint64_t z = y ^ (y >> 31) ^ (y >> 33);
  const std::uint64_t w = z * 0xc4ceb9fe1a85ec53ULL;
  // The remainder is 0 to 40; an empty id hashes to 0 and gives -45.
  return -45 - static_cast<std::int64_t>(w % 41);
}

void to_json(Json& out, const DemoDeviceRow& row) {
  db::to_json(out, row.row);
  out["rssi"] = row.rssi;
}

Result<std::vector<DemoDeviceRow>> demo_device_table_rows(db::DemoDbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  auto rows = COLLECTOR_TRY(db::read_device_table_rows(*conn, kDemoTables));
  std::vector<DemoDeviceRow> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    // Computed before the row is moved from, while its id is still intact.
    const std::int64_t rssi = demo_rssi(row.id);
    out.push_back({std::move(row), rssi});
  }
  return out;
}

Result<std::vector<db::SampleDevice>> demo_list_devices(db::DemoDbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  return db::read_sample_devices(*conn, kDemoTables);
}

Result<Json> demo_chart_series(db::DemoDbState& state, const db::DeviceIds& device_ids) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  return db::query_chart_series(*conn, demo_chart_source(), device_ids);
}

Result<std::uint32_t> demo_clear_samples(db::DemoDbState& state) {
  auto conn = COLLECTOR_TRY(state.conn.lock());
  COLLECTOR_TRY_STATUS(conn->exec("DELETE FROM demo_device_samples"));
  // Read under the same lock, because SQLite reports the count of the connection's latest write
  // and another one would replace it.
  const auto deleted = static_cast<std::int64_t>(sqlite3_changes64(conn->handle()));
  // A larger count is reported as 4294967295 instead of wrapping.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(deleted, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace collector::demo_db
