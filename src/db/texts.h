#pragma once
// Fixed texts of the live database module. Error texts reach the page unchanged.

#include <string>
#include <string_view>

namespace collector::db::texts {

// While collector.db cannot be used and an in-memory database stands in for it, each followed by
// the cause and the closing bracket: nothing the page sends is kept, and no read shows the history.
inline constexpr std::string_view kNotStored = "数据未保存：数据库文件 collector.db 无法使用（";
inline constexpr std::string_view kCannotRead = "无法读取数据：数据库文件 collector.db 无法使用（";
inline std::string not_stored(std::string_view cause) { return std::string(kNotStored) + std::string(cause) + "）"; }
inline std::string cannot_read(std::string_view cause) { return std::string(kCannotRead) + std::string(cause) + "）"; }
// The factory reset, when the file that cannot be used cannot be renamed aside either: the cause,
// then the rename's error.
inline std::string not_set_aside(std::string_view cause, std::string_view rename_error) {
  return not_stored(cause) + "，也无法将其移到一旁（" + std::string(rename_error) + "）";
}

// The save dialog of the database copy.
inline constexpr std::string_view kCopyDialogTitle = "导出正式数据库";
inline constexpr std::string_view kCopyFilterName = "SQLite DB";
inline constexpr std::string_view kCopyFilterExtensions[] = {"db", "sqlite", "sqlite3"};
inline constexpr std::string_view kCopyDefaultFileName = "collector-live-backup.db";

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

// CSV export of samples and motion events.
inline constexpr std::string_view kExportDialogTitle = "导出采集数据（明细）";
inline constexpr std::string_view kExportFilterName = "CSV";
inline constexpr std::string_view kExportFilterExtension = "csv";
inline constexpr std::string_view kTrendExportFileName = "kestrova-trend-export.csv";
inline constexpr std::string_view kMotionExportFileName = "kestrova-motion-export.csv";
inline constexpr std::string_view kTrendExportEmpty =
    "导出范围内暂无明细记录。请先在采集开始后等待至少一个采样周期写入数据库（与左侧间隔一致）；所选日期必须与库中记录的日期匹配。";
inline constexpr std::string_view kMotionExportEmpty = "导出范围内暂无运动统计事件。请调整日期/设备筛选后重试。";
inline constexpr std::string_view kTrendExportHeader[] = {"时间", "设备名称", "设备ID", "增量圈数", "当天圈数", "速度"};
inline constexpr std::string_view kMotionExportHeader[] = {"设备名称", "设备ID", "开始时间", "结束时间", "圈数", "时长"};

}  // namespace collector::db::texts
