/*
 * Turns stored time texts into calendar fields, and those fields into instants with their local
 * day. Parsing checks fixed byte positions first, and trims and calls the general parser when that
 * check refuses the text. Resolving keeps the UTC offset of one wall-clock hour in the resolver,
 * so further times within that hour need one subtraction instead of a zone lookup; each new hour
 * replaces it.
 */
#include "db/stored_time.h"

#include "common/text.h"

namespace collector::db {
namespace {

bool digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS" exactly, with every field in range; anything else goes to the full parser,
// which gives the same value for these texts and the failure description for the others.
bool parse_fixed_width(std::string_view s, LocalDateTime& t) {
  // The length test comes first, as it keeps these indexes and the reads in digits inside the
  // text.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  if (!digits(s, 0, 4, t.year) || !digits(s, 5, 2, t.month) || !digits(s, 8, 2, t.day) ||
      !digits(s, 11, 2, t.hour) || !digits(s, 14, 2, t.minute) || !digits(s, 17, 2, t.second)) {
    return false;
  }
  return t.hour <= 23 && t.minute <= 59 && t.second <= 59 && is_valid_date(t.year, t.month, t.day);
}

}  // namespace

std::optional<LocalDateTime> parse_fixed_width_time(std::string_view text) {
  LocalDateTime t;
  if (!parse_fixed_width(text, t)) return std::nullopt;
  return t;
}

Result<LocalDateTime> parse_stored_time(std::string_view text) {
  LocalDateTime t;
  if (parse_fixed_width(text, t)) return t;
  return parse_local_datetime(trim(text));
}

LocalInstant LocalInstantResolver::resolve(const LocalDateTime& t) {
  const std::int64_t wall = wall_as_utc_seconds(t);
  std::int64_t hour = wall / 3600 * 3600;
  // Division truncates toward zero: wall -1 gives hour 0, which this moves to -3600.
  if (wall < hour) hour -= 3600;  // rounded down also before 1970
  if (hour != hour_) {
    hour_ = hour;
    const ResolvedLocalTime first = resolve_local_time(wall_from_seconds(hour));
    const ResolvedLocalTime last = resolve_local_time(wall_from_seconds(hour + 3599));
    offset_ = hour - first.epoch_seconds;
    uniform_ = first.mapping == LocalMapping::kUnique && last.mapping == LocalMapping::kUnique &&
               hour + 3599 - last.epoch_seconds == offset_;
  }
  if (uniform_) return {wall - offset_, LocalDate{t.year, t.month, t.day}};
  const ResolvedLocalTime resolved = resolve_local_time(t);
  // The day is read back from the instant, because moving a skipped 23:30 forward by an hour lands
  // on the next date.
  const LocalDateTime local = to_local_time(resolved.epoch_seconds);
  return {resolved.epoch_seconds, LocalDate{local.year, local.month, local.day}};
}

}  // namespace collector::db
