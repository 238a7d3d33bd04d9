#pragma once
// The days a chart asks for. The page reloads its charts after every sampling tick; at a year of
// collecting, sending every stored sample each time would be hundreds of megabytes, so the charts
// ask for the days on screen only.

#include <optional>
#include <string>

#include "common/json.h"
#include "common/local_time.h"
#include "common/result.h"

namespace collector::db {

// Local days `from` through `to`, both included. A range whose `from` is after its `to` holds no day.
struct DayRange {
  LocalDate from;
  LocalDate to;

  bool contains(const LocalDate& day) const;
  // The bounds of the stored times of these days as texts, for an index range on a time column:
  // time >= lower() AND time < upper(). Stored times are "%Y-%m-%d %H:%M:%S", so the times of a
  // day sort after its date text and before that text followed by any byte above the blank.
  std::string lower() const;
  std::string upper() const;
};

// Both days or neither: none means every day. The command layer sees to it that the page sends
// both or neither; a lone day is taken as no range only here, for callers that pass one.
std::optional<DayRange> day_range(const std::optional<LocalDate>& from, const std::optional<LocalDate>& to);

}  // namespace collector::db

namespace collector {

// A day argument: a string "yyyy-MM-dd" (four-digit year, two-digit month and day) naming a real
// calendar day. Mismatch texts as for every argument: "invalid type: …, expected …" and "invalid
// value: …, expected …".
template <>
struct JsonRead<LocalDate> {
  static Result<LocalDate> read(const Json& value);
};

}  // namespace collector
