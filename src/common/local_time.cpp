/*
 * Reads, writes and converts zoneless wall-clock times. Text goes through a Scanner, field by
 * field, into a LocalDate or LocalDateTime; from there days_from_civil gives a day number and
 * wall_as_utc_seconds gives seconds as if the clock showed UTC. The local zone enters only through
 * local_utc_offset_seconds, which resolve_local_time and to_local_time use to go between wall time
 * and instants.
 */
#include "common/local_time.h"

#include <ctime>
#include <optional>

#include "common/text.h"

namespace collector {
namespace {

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTrailing = "trailing input";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text being parsed; each step either consumes or names the failure.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // One to `max_digits` decimal digits.
  Result<std::int64_t> number(std::size_t max_digits) {
    if (s_.empty()) return fail(kTooShort);
    if (!is_digit(s_[0])) return fail(kInvalid);
    std::int64_t n = 0;
    std::size_t i = 0;
    // Digits past max_digits stay in the text for the next step: seconds written 001 read as 00
    // and leave 1, which ends as trailing input.
    for (; i < s_.size() && i < max_digits && is_digit(s_[i]); ++i) {
      // Checked before the multiplication, so that n * 10 + 9 still fits; only a signed year can
      // have enough digits to trip it.
      if (n > (INT64_MAX - 9) / 10) return fail(kOutOfRange);
      n = n * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(i);
    return n;
  }

  // A year: four digits at most unless an explicit sign asks for more.
  Result<std::int64_t> year() {
    // Without a sign, 12024-01-01 reads as 1202 and then fails at the 4, where a dash is due;
    // +12024-01-01 is read in full.
    if (!s_.empty() && (s_[0] == '-' || s_[0] == '+')) {
      const bool negative = s_[0] == '-';
      s_.remove_prefix(1);
      auto v = number(SIZE_MAX);
      if (!v) return v;
      return negative ? -*v : *v;
    }
    return number(4);
  }

  Status literal(char c) {
    if (s_.empty()) return fail(kTooShort);
    if (s_[0] != c) return fail(kInvalid);
    s_.remove_prefix(1);
    return {};
  }

  // The pattern's blank matches any run of white space, also an empty one.
  void space() { s_ = trim_start(s_); }

  bool at_end() const { return s_.empty(); }

 private:
  std::string_view s_;
};

Result<int> field(Result<std::int64_t> v, std::int64_t lo, std::int64_t hi) {
  if (!v) return fail(v.error());
  if (*v < lo || *v > hi) return fail(kOutOfRange);
  return static_cast<int>(*v);
}

// The day is only held to 1..31 here; the callers check it against its month. On failure d may be
// partly filled.
Status parse_date_part(Scanner& sc, LocalDate& d) {
  d.year = COLLECTOR_TRY(field(sc.year(), -262143, 262143));
  COLLECTOR_TRY_STATUS(sc.literal('-'));
  d.month = COLLECTOR_TRY(field(sc.number(2), 1, 12));
  COLLECTOR_TRY_STATUS(sc.literal('-'));
  d.day = COLLECTOR_TRY(field(sc.number(2), 1, 31));
  return {};
}

std::string pad(int v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  std::string out = v < 0 ? "-" : "";
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  return out + digits;
}

}  // namespace

bool is_valid_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int limit = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= limit;
}

Result<LocalDateTime> parse_local_datetime(std::string_view text) {
  Scanner sc(text);
  LocalDate d;
  COLLECTOR_TRY_STATUS(parse_date_part(sc, d));
  sc.space();
  LocalDateTime t{d.year, d.month, d.day, 0, 0, 0};
  t.hour = COLLECTOR_TRY(field(sc.number(2), 0, 23));
  COLLECTOR_TRY_STATUS(sc.literal(':'));
  t.minute = COLLECTOR_TRY(field(sc.number(2), 0, 59));
  COLLECTOR_TRY_STATUS(sc.literal(':'));
  t.second = COLLECTOR_TRY(field(sc.number(2), 0, 59));
  if (!sc.at_end()) return fail(kTrailing);
  // 30 February passes the field ranges and is caught here; text left over after the seconds is
  // reported first.
  if (!is_valid_date(t.year, t.month, t.day)) return fail(kOutOfRange);
  return t;
}

Result<LocalDate> parse_local_date(std::string_view text) {
  Scanner sc(text);
  LocalDate d;
  COLLECTOR_TRY_STATUS(parse_date_part(sc, d));
  if (!sc.at_end()) return fail(kTrailing);
  if (!is_valid_date(d.year, d.month, d.day)) return fail(kOutOfRange);
  return d;
}

std::string format_local_date(const LocalDate& d) {
  return pad(d.year, 4) + "-" + pad(d.month, 2) + "-" + pad(d.day, 2);
}

std::string format_local_datetime(const LocalDateTime& t) {
  return format_local_date({t.year, t.month, t.day}) + " " + pad(t.hour, 2) + ":" + pad(t.minute, 2) + ":" +
         pad(t.second, 2);
}

// Counts years from March, so that the leap day is the last day of its year, in cycles of 400
// years, or 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 is 719468, so the result is 0.
std::int64_t days_from_civil(const LocalDate& d) {
  std::int64_t y = d.year;
  const unsigned m = static_cast<unsigned>(d.month);
  const unsigned dd = static_cast<unsigned>(d.day);
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1, which keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

LocalDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. On the cycle's last day, 146096, it gives 145999 /
  // 365 = 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year before, so the calendar year is one higher.
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

std::int64_t wall_as_utc_seconds(const LocalDateTime& t) {
  return days_from_civil({t.year, t.month, t.day}) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::int64_t seconds_between(std::string_view start, std::string_view end) {
  const auto a = parse_local_datetime(trim(start));
  const auto b = parse_local_datetime(trim(end));
  if (!a || !b) return 0;
  const std::int64_t diff = wall_as_utc_seconds(*b) - wall_as_utc_seconds(*a);
  return diff > 0 ? diff : 0;
}

std::int64_t local_utc_offset_seconds(std::int64_t epoch_seconds) {
  const std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

LocalDateTime wall_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t secs = seconds % 86400;
  // Division rounds toward zero, so -1 gives day 0 and second -1; this makes it day -1 and second
  // 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const LocalDate d = civil_from_days(days);
  return {d.year, d.month, d.day, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60)};
}

LocalDateTime to_local_time(std::int64_t epoch_seconds) {
  return wall_from_seconds(epoch_seconds + local_utc_offset_seconds(epoch_seconds));
}

ResolvedLocalTime resolve_local_time(const LocalDateTime& t) {
  // A zone's offset is less than a day, so the true instant lies between wall - 86400 and wall +
  // 86400.
  const std::int64_t wall = wall_as_utc_seconds(t);
  // A clock change moves the offset at most once within a day on either side of the wall time,
  // so the offsets a day before and a day after are the only candidates.
  const std::int64_t before = local_utc_offset_seconds(wall - 86400);
  const std::int64_t after = local_utc_offset_seconds(wall + 86400);
  std::optional<std::int64_t> first;
  int matches = 0;
  for (std::int64_t offset : {before, after}) {
    const std::int64_t candidate = wall - offset;
    // An offset counts only if the zone uses it at the instant it leads to. Berlin, 2024-10-27
    // 02:30: +2 h gives 00:30 UTC and +1 h gives 01:30 UTC, both hold, and the earlier wins. For
    // 02:30 on 2024-03-31 neither holds, so the time is skipped.
    if (local_utc_offset_seconds(candidate) != offset) continue;
    // Away from a clock change both offsets are equal and give one candidate twice; counting it
    // twice would report an ambiguous time.
    if (first && *first == candidate) continue;
    ++matches;
    if (!first || candidate < *first) first = candidate;
  }
  if (matches == 1) return {*first, LocalMapping::kUnique};
  if (matches == 2) return {*first, LocalMapping::kAmbiguous};
  // In a gap: reading the time with the offset in force before the change lands as far after
  // the gap as the wall time was inside it.
  return {wall - before, LocalMapping::kSkipped};
}

std::string local_now_string(const Clock& clock) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  return format_local_datetime(to_local_time(secs));
}

}  // namespace collector
