#pragma once
// Fixed texts of the demo database module.

#include <string_view>

namespace collector::demo_db::texts {

// The demo data set's first day starts at a local midnight that a clock change skips or repeats.
inline constexpr std::string_view kMidnightUnresolved = "无法解析本地子时（夏令时/边界）；请稍后重试。";

// Demo chart series: the earliest stored time holds no day; a stored time does not parse, as
// "{prefix}{stored time}): {parser's description}".
inline constexpr std::string_view kChartBaseDayParseFailed = "演示库起始日解析失败。";
inline constexpr std::string_view kChartTimeParseFailedPrefix = "时间解析失败 (";

}  // namespace collector::demo_db::texts
