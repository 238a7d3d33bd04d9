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

// Demo CSV export.
inline constexpr std::string_view kMotionExportRefused =
    "演示库暂不支持“运动统计”导出，请切换到正式数据库后导出。";
inline constexpr std::string_view kExportEmpty =
    "演示库在所选导出范围内暂无记录。请先点击「载入演示数据库」并完成生成后再导出。";
inline constexpr std::string_view kExportDialogTitle = "导出演示库采集数据（明细）";
inline constexpr std::string_view kExportFileName = "kestrova-demo-export.csv";

}  // namespace collector::demo_db::texts
