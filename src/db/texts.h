#pragma once
// Fixed texts of the live database module. Error texts reach the page unchanged.

#include <string_view>

namespace collector::db::texts {

// The save dialog of the database copy.
inline constexpr std::string_view kCopyDialogTitle = "导出正式数据库";
inline constexpr std::string_view kCopyFilterName = "SQLite DB";
inline constexpr std::string_view kCopyFilterExtensions[] = {"db", "sqlite", "sqlite3"};
inline constexpr std::string_view kCopyDefaultFileName = "collector-live-backup.db";

// Followed by the chosen path: replacing the running database's own file would unlink it under us.
inline constexpr std::string_view kCopyTargetIsOpenDatabase = "不能覆盖正在使用的数据库文件：";

// Followed by the offending value in double quotes: a sample time that is not a local time
// "%Y-%m-%d %H:%M:%S" would break every later chart query, so the call is refused instead.
inline constexpr std::string_view kBadRecordedAt = "采样时间格式无效（应为 YYYY-MM-DD HH:MM:SS）：";

// Hiding and unhiding a device.
inline constexpr std::string_view kDeviceIdEmpty = "device id is empty";

// Motion-event query, each followed by the stored time.
inline constexpr std::string_view kEventStartParseFailed = "事件开始时间解析失败：";
inline constexpr std::string_view kEventEndParseFailed = "事件结束时间解析失败：";

// Chart-series query. The first is followed by the first ten bytes of the earliest stored time; the
// second is "{prefix}{stored time}): {parser's description}".
inline constexpr std::string_view kChartBaseDayParseFailed = "实盘库起始日解析失败：";
inline constexpr std::string_view kChartTimeParseFailedPrefix = "实盘时间解析失败 (";

}  // namespace collector::db::texts
