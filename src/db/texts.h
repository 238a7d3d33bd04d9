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

}  // namespace collector::db::texts
