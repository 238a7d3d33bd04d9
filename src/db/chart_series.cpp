#include "db/chart_series.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "common/local_time.h"
#include "common/text.h"
#include "db/profiles.h"
#include "db/row_bound.h"
#include "db/stored_time.h"
#include "db/texts.h"

namespace collector::db {
namespace {

std::string live_base_day_error(std::string_view first_ten_bytes) {
  return std::string(texts::kChartBaseDayParseFailed) + repair_utf8(first_ten_bytes);
}

std::string live_time_parse_error(std::string_view stored, std::string_view description) {
  return std::string(texts::kChartTimeParseFailedPrefix) + repair_utf8(stored) + "): " + std::string(description);
}

template <class Int>
char* write_int(char* out, char* end, Int value) {
  return std::to_chars(out, end, value).ptr;
}

// Assembles the series from samples that arrive grouped by device id in ascending byte order of
// the id (the statement's order, which is the order of an ordered map of the ids), each group in
// the order its samples were read.
class ChartSeriesAssembler {
 public:
  ChartSeriesAssembler(const ProfileNames& names, std::uint64_t expected_samples) : names_(names) {
    // Growing the text by doubling would copy it over and over; a year is hundreds of megabytes.
    text_.reserve(expected_samples * kBytesPerSample);
    text_.append('[');
  }

  void add(std::string_view device_id, std::int64_t captured_at_ms, const LocalDate& date, std::int32_t day_index,
           std::int64_t laps) {
    if (!in_series_ || device_id != device_id_) start_series(device_id);
    char buffer[192];
    char* const end = buffer + sizeof buffer;
    char* out = buffer;
    if (!first_sample_) *out++ = ',';
    first_sample_ = false;
    out = copy(out, R"({"capturedAtMs":)");
    out = write_int(out, end, captured_at_ms);
    out = copy(out, day_fragment(date, day_index));
    out = write_int(out, end, laps);
    *out++ = '}';
    text_.append(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
  }

  Json finish() {
    if (in_series_) text_.append("]}");
    text_.append(']');
    return text_.finish();
  }

 private:
  // A sample's text is about 77 bytes; more room than that for long names and large numbers.
  static constexpr std::uint64_t kBytesPerSample = 96;

  static char* copy(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

  void start_series(std::string_view device_id) {
    if (in_series_) text_.append("]},");
    in_series_ = true;
    first_sample_ = true;
    device_id_.assign(device_id);
    const auto named = names_.find(device_id_);
    text_.append(R"({"deviceId":)");
    text_.append_string(device_id_);
    text_.append(R"(,"name":)");
    text_.append_string(named == names_.end() ? device_id_ : named->second);
    text_.append(R"(,"samples":[)");
  }

  // `,"dateKey":"…","dayIndex":…,"laps":`, which changes once a day of samples.
  std::string_view day_fragment(const LocalDate& date, std::int32_t day_index) {
    if (!fragment_date_ || !(*fragment_date_ == date) || fragment_day_index_ != day_index) {
      fragment_date_ = date;
      fragment_day_index_ = day_index;
      fragment_ = R"(,"dateKey":")" + format_local_date(date) + R"(","dayIndex":)" + std::to_string(day_index) +
                  R"(,"laps":)";
    }
    return fragment_;
  }

  const ProfileNames& names_;
  RawJsonBuilder text_;
  bool in_series_ = false;
  bool first_sample_ = true;
  std::string device_id_;
  std::optional<LocalDate> fragment_date_;
  std::int32_t fragment_day_index_ = 0;
  std::string fragment_;
};

// The day of the earliest stored time, or none when there is no sample (or that time is shorter
// than a day).
Result<std::optional<LocalDate>> base_day(sql::Database& db, const ChartSeriesSource& source) {
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT MIN(recorded_at) FROM " + std::string(source.samples_table)));
  if (!COLLECTOR_TRY(stmt.step())) return std::optional<LocalDate>();
  const std::optional<std::string> earliest = COLLECTOR_TRY(stmt.column_optional_text(0));
  if (!earliest || earliest->size() < 10) return std::optional<LocalDate>();
  const std::string_view ten = std::string_view(*earliest).substr(0, 10);
  // Parsed as given, untrimmed: the whole text must match the pattern.
  auto midnight = parse_local_datetime(std::string(ten) + " 00:00:00");
  if (!midnight) return fail(source.base_day_error(ten));
  return std::optional<LocalDate>(LocalDate{midnight->year, midnight->month, midnight->day});
}

// The sample ids that the samples of a day range lie between, and how many samples that is. Ids
// grow as samples are stored and stored times follow the clock, so a range of days is a narrow
// band of ids. One pass over the time index; no row of the table is read.
struct IdBand {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::uint64_t count = 0;

  // Reading the band straight off the table beats one index look-up per sample unless the band
  // holds many other samples too (the clock was set back while collecting). The band's samples are
  // held while they are put in order: about 45 bytes each, so only up to a month or so of them.
  bool worth_scanning() const {
    constexpr std::uint64_t kMostSamplesHeld = 1 << 20;
    return count > 0 && count <= kMostSamplesHeld && static_cast<std::uint64_t>(last - first) + 1 <= 2 * count;
  }
};

Result<IdBand> id_band(sql::Database& db, const ChartSeriesSource& source, const DayRange& days) {
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT MIN(sample_id), MAX(sample_id), COUNT(*) FROM " +
                                       std::string(source.samples_table) + " WHERE recorded_at >= ? AND recorded_at < ?"));
  COLLECTOR_TRY_STATUS(stmt.bind_all(days.lower(), days.upper()));
  IdBand band;
  if (!COLLECTOR_TRY(stmt.step())) return band;
  band.count = static_cast<std::uint64_t>(COLLECTOR_TRY(stmt.column_int64(2)));
  if (band.count == 0) return band;
  band.first = COLLECTOR_TRY(stmt.column_int64(0));
  band.last = COLLECTOR_TRY(stmt.column_int64(1));
  return band;
}

// The samples of a band, read in storage order and handed out in the statement's order (device id,
// then stored time, both byte-wise; samples of one time in storage order). Sorting them here is
// cheaper than SQLite's sorter, which spills a week of samples to a temporary file.
class BandSamples {
 public:
  explicit BandSamples(std::uint64_t expected) {
    rows_.reserve(expected);
    times_.reserve(expected * 19);
  }

  void add(std::string_view device_id, std::int64_t incremental, std::string_view recorded_at) {
    auto found = device_index_.find(device_id);
    if (found == device_index_.end()) {
      found = device_index_.emplace(std::string(device_id), static_cast<std::uint32_t>(device_ids_.size())).first;
      device_ids_.push_back(found->first);
    }
    rows_.push_back(Row{found->second, static_cast<std::uint32_t>(times_.size()),
                        static_cast<std::uint32_t>(recorded_at.size()), incremental});
    times_.append(recorded_at);
  }

  // Calls `sample(device_id, incremental, recorded_at)` for every sample in order.
  template <class Sample>
  void for_each(const Sample& sample) {
    // A counting sort by device keeps the storage order within each device, which is already time
    // order unless the clock went back.
    std::vector<std::uint32_t> starts(device_ids_.size() + 1, 0);
    std::vector<std::uint32_t> rank(device_ids_.size());
    {
      std::uint32_t next = 0;
      for (auto& [id, index] : device_index_) rank[index] = next++;  // the map is in id order
    }
    for (const Row& row : rows_) ++starts[rank[row.device] + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<std::uint32_t> order(rows_.size());
    {
      std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
      for (std::uint32_t i = 0; i < rows_.size(); ++i) order[fill[rank[rows_[i].device]]++] = i;
    }
    const auto earlier = [this](std::uint32_t a, std::uint32_t b) { return time_of(rows_[a]) < time_of(rows_[b]); };
    for (std::size_t d = 0; d + 1 < starts.size(); ++d) {
      const auto begin = order.begin() + starts[d];
      const auto end = order.begin() + starts[d + 1];
      if (!std::is_sorted(begin, end, earlier)) std::stable_sort(begin, end, earlier);
    }
    for (const std::uint32_t i : order) sample(device_ids_[rows_[i].device], rows_[i].incremental, time_of(rows_[i]));
  }

 private:
  struct Row {
    std::uint32_t device;
    std::uint32_t time_at;
    std::uint32_t time_size;
    std::int64_t incremental;
  };

  std::string_view time_of(const Row& row) const { return std::string_view(times_).substr(row.time_at, row.time_size); }

  std::map<std::string, std::uint32_t, std::less<>> device_index_;
  std::vector<std::string_view> device_ids_;  // views of the map's keys, by index
  std::vector<Row> rows_;
  std::string times_;
};

}  // namespace

const ChartSeriesSource& live_chart_series() {
  static const ChartSeriesSource source{"pelmora_device_samples", "pelmora_device_profiles", true, INT32_MAX,
                                        live_base_day_error, live_time_parse_error};
  return source;
}

Result<Json> query_chart_series(sql::Database& db, const ChartSeriesSource& source, const DeviceIds& device_ids,
                                const std::optional<DayRange>& days) {
  const std::optional<LocalDate> base = COLLECTOR_TRY(base_day(db, source));
  if (!base) return Json::array();
  const std::int64_t base_days = days_from_civil(*base);
  const ProfileNames names = COLLECTOR_TRY(load_profile_names(db, source.profiles_table));

  const DeviceIdClause devices = device_id_in_clause("s", device_ids);
  const IdBand band = days ? COLLECTOR_TRY(id_band(db, source, *days)) : IdBand{};
  const bool scan_band = band.worth_scanning();
  std::string where;
  if (scan_band) where = " NOT INDEXED WHERE s.sample_id BETWEEN ? AND ? AND s.recorded_at >= ? AND s.recorded_at < ?";
  else if (days) where = " WHERE s.recorded_at >= ? AND s.recorded_at < ?";
  else if (!devices.condition.empty()) where = " WHERE 1=1";
  where += devices.condition;
  // Through the band the rows come in storage order and are put in order below.
  auto stmt = COLLECTOR_TRY(db.prepare("SELECT s.device_id, s.incremental, s.recorded_at\n           FROM " +
                                       std::string(source.samples_table) + " s" + where +
                                       (scan_band ? "" : "\n           ORDER BY s.device_id ASC, s.recorded_at ASC")));
  int next_parameter = 1;
  if (scan_band) {
    COLLECTOR_TRY_STATUS(stmt.bind_all(band.first, band.last, days->lower(), days->upper()));
    next_parameter = 5;
  } else if (days) {
    COLLECTOR_TRY_STATUS(stmt.bind_all(days->lower(), days->upper()));
    next_parameter = 3;
  }
  COLLECTOR_TRY_STATUS(bind_texts(stmt, next_parameter, devices.values));

  const std::uint64_t expected = days ? band.count : COLLECTOR_TRY(row_count_bound(db, source.samples_table, "sample_id"));
  ChartSeriesAssembler series(names, expected);
  LocalInstantResolver resolver;
  // Rows are converted in the statement's order. A row that does not convert is remembered and
  // the remaining rows are still read, so a read failure further on wins, as it would if every row
  // were read before any was converted.
  std::optional<std::string> conversion_error;
  const auto convert = [&](std::string_view device_id, std::int64_t incremental, std::string_view recorded_at) {
    if (conversion_error) return;
    const auto time = parse_stored_time(recorded_at);
    if (!time) {
      conversion_error = source.time_parse_error(recorded_at, time.error().text);
      return;
    }
    const LocalInstant instant = resolver.resolve(*time);
    // The index range goes by the stored text; the answer goes by the local day of the instant.
    if (days && !days->contains(instant.date)) return;
    const std::int64_t day_count = days_from_civil(instant.date) - base_days;
    const auto day_index = static_cast<std::int32_t>(std::clamp<std::int64_t>(day_count, 0, source.max_day_index));
    const std::int64_t laps = source.clamp_negative_laps ? std::max<std::int64_t>(incremental, 0) : incremental;
    series.add(device_id, instant.epoch_seconds * 1000, instant.date, day_index, laps);
  };
  if (scan_band) {
    BandSamples samples(band.count);
    while (COLLECTOR_TRY(stmt.step())) {
      samples.add(COLLECTOR_TRY(stmt.column_text_view(0)), COLLECTOR_TRY(stmt.column_int64(1)),
                  COLLECTOR_TRY(stmt.column_text_view(2)));
    }
    samples.for_each(convert);
  } else {
    while (COLLECTOR_TRY(stmt.step())) {
      const std::string_view device_id = COLLECTOR_TRY(stmt.column_text_view(0));
      const std::int64_t incremental = COLLECTOR_TRY(stmt.column_int64(1));
      convert(device_id, incremental, COLLECTOR_TRY(stmt.column_text_view(2)));
    }
  }
  if (conversion_error) return fail(std::move(*conversion_error));
  return series.finish();
}

Result<Json> get_live_chart_series(DbState& state, const DeviceIds& device_ids, const std::optional<DayRange>& days) {
  auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
  return query_chart_series(*conn, live_chart_series(), device_ids, days);
}

}  // namespace collector::db
