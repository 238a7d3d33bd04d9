#pragma once
// The fixed texts of the file log, byte for byte.

#include <string_view>

namespace collector::app_log::texts {

inline constexpr std::string_view kSwitchFileName = "log_enabled";
inline constexpr std::string_view kLevelInfo = "INFO";
inline constexpr std::string_view kCreateDirFailed = "[AppLog] create log dir failed: ";
inline constexpr std::string_view kOpenFileFailed = "[AppLog] open log file failed: ";
inline constexpr std::string_view kLoggingEnabled = "logging enabled";
inline constexpr std::string_view kLoggingDisabled = "logging disabled";

}  // namespace collector::app_log::texts
