#pragma once
// The export request that the CSV export commands (live and demo) take under the key `args`, and
// its reader with the exact texts the page shows when a request does not fit.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/device_filter.h"

namespace collector::db {

// Which days: every day, one day, or the days from `from` through `to`. The day texts are taken as
// they stand ("%Y-%m-%d" from the page; nothing checks them).
struct ExportFilter {
  enum class Kind { kAll, kSingle, kRange };
  Kind kind = Kind::kAll;
  std::string date;  // kSingle
  std::string from;  // kRange
  std::string to;    // kRange
};

enum class ExportDataType { kTrend, kMotion };

struct ExportDevicesArgs {
  ExportFilter filter;
  DeviceIds device_ids;  // none or empty: every device
  bool merge_by_hour = false;
  ExportDataType data_type = ExportDataType::kTrend;
  std::optional<std::int64_t> min_laps;  // counts only when greater than 0
};

}  // namespace collector::db

namespace collector {

// The object form {"filter": {"kind": …}, "deviceIds", "mergeByHour", "dataType", "minLaps"} (only
// `filter` required; unknown keys ignored; null means "none" for deviceIds and minLaps but is a
// type error for mergeByHour and dataType) and the array form [filter, deviceIds, mergeByHour?,
// dataType?, minLaps?]. Errors are "missing field `x`", "unknown variant …", "invalid type: …,
// expected …", "invalid value: …, expected …" and "invalid length …, expected …".
template <>
struct JsonRead<db::ExportDevicesArgs> {
  static Result<db::ExportDevicesArgs> read(const Json& value);
};

template <>
struct JsonRead<db::ExportFilter> {
  static Result<db::ExportFilter> read(const Json& value);
};

template <>
struct JsonRead<db::ExportDataType> {
  static Result<db::ExportDataType> read(const Json& value);
};

}  // namespace collector
