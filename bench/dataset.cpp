#include "bench/dataset.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <vector>

#include "db/motion_backfill.h"
#include "db/schema.h"

namespace collector::bench {
namespace {

constexpr int kSecondsPerDay = 86400;

// One counter's wheel: idle or in a bout with a remaining length and a pace.
class Wheel {
 public:
  Wheel(std::uint64_t seed, int interval_seconds) : random_(seed), interval_(interval_seconds) {}

  // Laps turned during the interval that ends at `second_of_day`.
  std::int64_t laps(int second_of_day) {
    const int hour = second_of_day / 3600;
    const bool night = hour >= 19 || hour < 7;
    if (left_ <= 0) {
      // Chance per minute of starting a bout: often at night, seldom by day.
      const double per_minute = night ? 0.06 : 0.002;
      if (uniform_(random_) >= per_minute * interval_ / 60.0) return 0;
      left_ = static_cast<int>(std::geometric_distribution<int>(1.0 / 10)(random_) + 2) * 60;  // about 12 minutes
      pace_ = std::normal_distribution<double>(38, 10)(random_);                               // laps a minute
    }
    left_ -= interval_;
    const double expected = std::max(pace_, 5.0) * interval_ / 60.0;
    return std::max<std::int64_t>(1, std::llround(std::normal_distribution<double>(expected, expected / 6)(random_)));
  }

 private:
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  int interval_;
  int left_ = 0;
  double pace_ = 0;
};

LocalDateTime at(const DatasetOptions& options, std::int64_t day, int second_of_day) {
  const LocalDate date = civil_from_days(days_from_civil(options.first_day) + day);
  return LocalDateTime{date.year, date.month, date.day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60};
}

}  // namespace

std::string dataset_device_id(int index) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const int n = index + 1;
  std::string id = "C4:7F:0E:00:00:00";
  id[12] = kHex[(n >> 12) & 15];
  id[13] = kHex[(n >> 8) & 15];
  id[15] = kHex[(n >> 4) & 15];
  id[16] = kHex[n & 15];
  return id;
}

void for_each_tick(const DatasetOptions& options, const std::function<void(std::span<const db::DeviceSampleRow>)>& tick) {
  std::vector<Wheel> wheels;
  std::vector<db::DeviceSampleRow> rows(static_cast<std::size_t>(options.devices));
  for (int d = 0; d < options.devices; ++d) {
    wheels.emplace_back(options.seed * 1000003 + static_cast<std::uint64_t>(d), options.interval_seconds);
    rows[static_cast<std::size_t>(d)].device_id = dataset_device_id(d);
    rows[static_cast<std::size_t>(d)].synced = true;
  }
  for (std::int64_t day = 0; day < options.days; ++day) {
    for (auto& row : rows) row.today_count = 0;
    for (int second = 0; second < kSecondsPerDay; second += options.interval_seconds) {
      const std::string time = format_local_datetime(at(options, day, second));
      for (int d = 0; d < options.devices; ++d) {
        auto& row = rows[static_cast<std::size_t>(d)];
        row.incremental = wheels[static_cast<std::size_t>(d)].laps(second);
        row.today_count += row.incremental;
        row.speed = static_cast<double>(row.incremental) * 60.0 / options.interval_seconds;
        row.recorded_at = time;
      }
      tick(rows);
    }
  }
}

LocalDateTime end_of_dataset(const DatasetOptions& options) { return at(options, options.days, 0); }

Status fill_live_database(db::DbState& state, const DatasetOptions& options) {
  {
    auto conn = COLLECTOR_TRY(state.conn.lock());
    auto tx = COLLECTOR_TRY(sql::Transaction::begin(*conn));
    {
      auto profile = COLLECTOR_TRY(conn->prepare(
          "INSERT OR REPLACE INTO pelmora_device_profiles (device_id, name, updated_at) VALUES (?1, ?2, ?3)"));
      const std::string stamp = format_local_datetime(at(options, 0, 0));
      for (int d = 0; d < options.devices; ++d) {
        COLLECTOR_TRY_STATUS(profile.bind_all(dataset_device_id(d), "Wheel " + std::to_string(d + 1), stamp));
        COLLECTOR_TRY_STATUS(profile.run());
        profile.reset();
      }
      auto insert = COLLECTOR_TRY(conn->prepare(
          "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, synced, speed, recorded_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
      Status status;
      for_each_tick(options, [&](std::span<const db::DeviceSampleRow> tick) {
        for (const auto& row : tick) {
          if (!status) return;
          status = insert.bind_all(row.device_id, row.incremental, row.today_count, std::int64_t{row.synced ? 1 : 0},
                                   row.speed, row.recorded_at);
          if (status) status = insert.run();
          insert.reset();
        }
      });
      COLLECTOR_TRY_STATUS(status);
    }
    COLLECTOR_TRY_STATUS(tx.commit());
  }
  auto rebuilt = db::motion_backfill_if_needed(state);
  if (!rebuilt) return fail(rebuilt.error());
  return {};
}

std::filesystem::path bench_data_folder() {
  const char* configured = std::getenv("COLLECTOR_BENCH_DATA");
  std::filesystem::path folder = configured && *configured ? std::filesystem::path(configured)
                                                           : std::filesystem::temp_directory_path() / "collector-bench";
  std::filesystem::create_directories(folder);
  return folder;
}

Result<std::unique_ptr<db::DbState>> open_live_database_file(const std::filesystem::path& path) {
  auto conn = sql::Database::open(path.string());
  if (!conn) return fail(path.string() + ": " + conn.error().text);
  if (auto schema = db::ensure_schema(*conn); !schema) return fail(path.string() + ": " + schema.error().text);
  return std::make_unique<db::DbState>(std::move(*conn));
}

Result<std::filesystem::path> cached_live_database_file(const DatasetOptions& options, std::string_view file_name) {
  const std::filesystem::path path = bench_data_folder() / file_name;
  if (!std::filesystem::exists(path)) {
    const std::filesystem::path partial = path.string() + ".partial";
    std::filesystem::remove(partial);
    std::fprintf(stderr, "generating %s ...\n", path.c_str());
    {
      auto state = COLLECTOR_TRY(open_live_database_file(partial));
      COLLECTOR_TRY_STATUS(fill_live_database(*state, options));
    }
    std::filesystem::rename(partial, path);
  }
  // The first start on a database checks every sample once (seconds at a year), which is not what
  // a benchmark measures; a later open finds nothing to do and writes nothing.
  if (auto opened = open_live_database_file(path); !opened) return fail(opened.error());
  return path;
}

Result<std::unique_ptr<db::DbState>> cached_live_database(const DatasetOptions& options, std::string_view file_name) {
  return open_live_database_file(COLLECTOR_TRY(cached_live_database_file(options, file_name)));
}

Status restore_database_copy(const std::filesystem::path& pristine, const std::filesystem::path& work) {
  std::error_code error;
  std::filesystem::remove(work.string() + "-journal", error);
  std::filesystem::remove(work.string() + "-wal", error);
  std::filesystem::remove(work.string() + "-shm", error);
  // Written over the previous copy in place, one database page per write, as SQLite writes its
  // file. A kernel copy into a truncated file did two things the application never meets, both
  // far larger at a year than at a day: the truncation freed the whole file, which this disk
  // discards behind the timed part, and the copy filled the page cache with large folios, where
  // the first change of a page costs a few times the change of a page SQLite wrote itself.
  const int in = ::open(pristine.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(pristine.string() + ": cannot open");
  const int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return fail(work.string() + ": cannot create");
  }
  // The previous run's pages leave the cache, so every page is cached as written below.
  bool ok = ::fdatasync(out) == 0 && ::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED) == 0;
  std::vector<char> chunk(1 << 20);
  std::size_t page = 4096;
  off_t size = 0;
  bool first = true;
  while (ok) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (first && got >= 18) {
      // The header's page size: big-endian at offset 16, 1 meaning 65536.
      const unsigned header = (static_cast<unsigned char>(chunk[16]) << 8) | static_cast<unsigned char>(chunk[17]);
      page = header == 1 ? 65536 : header >= 512 ? header : 4096;
    }
    first = false;
    for (ssize_t at = 0; ok && at < got;) {
      const ssize_t put = ::write(out, chunk.data() + at, std::min<std::size_t>(page, static_cast<std::size_t>(got - at)));
      ok = put > 0;
      at += put;
    }
    size += got;
  }
  ok = ok && ::ftruncate(out, size) == 0 && ::fsync(out) == 0;
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (!ok) return fail(work.string() + ": cannot copy " + pristine.string());
  return {};
}

}  // namespace collector::bench
