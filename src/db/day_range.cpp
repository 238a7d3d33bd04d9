#include "db/day_range.h"

namespace collector::db {

bool DayRange::contains(const LocalDate& day) const {
  const auto n = days_from_civil(day);
  return n >= days_from_civil(from) && n <= days_from_civil(to);
}

std::string DayRange::lower() const { return format_local_date(from); }

// '~' sorts after the blank that follows the date in every stored time, and no date arithmetic
// can run past the year 9999.
std::string DayRange::upper() const { return format_local_date(to) + "~"; }

std::optional<DayRange> day_range(const std::optional<LocalDate>& from, const std::optional<LocalDate>& to) {
  if (!from || !to) return std::nullopt;
  return DayRange{*from, *to};
}

}  // namespace collector::db

namespace collector {
namespace {

// The form the page writes its days in.
constexpr std::string_view kExpectedDay = "a day written yyyy-MM-dd";

// Four digits, '-', two digits, '-', two digits: the value of the digits at `at`, or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

Result<LocalDate> JsonRead<LocalDate>::read(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, kExpectedDay));
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    const LocalDate day{digits_at(text, 0, 4), digits_at(text, 5, 2), digits_at(text, 8, 2)};
    if (day.year >= 1 && is_valid_date(day.year, day.month, day.day)) return day;
  }
  return fail(invalid_value_text(describe_json_value(value), kExpectedDay));
}

}  // namespace collector
