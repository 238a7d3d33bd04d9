#pragma once
// Stored local times as the queries read them: "%Y-%m-%d %H:%M:%S" texts turned into instants and
// local days. Queries convert millions of these per call, so the common fixed-width form is
// parsed directly and the local zone is consulted once per wall-clock hour.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/local_time.h"
#include "common/result.h"

namespace collector::db {

// "YYYY-MM-DD HH:MM:SS" exactly (19 bytes, every field in range, nothing around it), the one form
// a sample time is stored in; none for anything else.
std::optional<LocalDateTime> parse_fixed_width_time(std::string_view text);

// Trims the text (Unicode white space) and parses the rest strictly with "%Y-%m-%d %H:%M:%S"; the
// error is the parser's description ("input is out of range", ...).
Result<LocalDateTime> parse_stored_time(std::string_view text);

struct LocalInstant {
  std::int64_t epoch_seconds = 0;
  LocalDate date;  // the local day of the instant
};

// Resolves wall-clock times in the machine's local zone by resolve_local_time's policy (a repeated
// hour takes the earlier instant, a skipped one moves forward by the gap). Remembers the offset of
// the last hour it saw when that whole hour maps one to one, which is every hour but the two
// around a clock change; results are the same as without the cache.
class LocalInstantResolver {
 public:
  LocalInstant resolve(const LocalDateTime& t);

 private:
  std::int64_t hour_ = INT64_MIN;  // wall-clock seconds of the cached hour's start
  std::int64_t offset_ = 0;        // UTC offset throughout that hour
  bool uniform_ = false;           // false: that hour has a clock change, resolve each time
};

}  // namespace collector::db
