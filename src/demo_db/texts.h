#pragma once
// Fixed texts of the demo database module.

#include <string_view>

namespace collector::demo_db::texts {

// Fatal start-up texts, each followed by ": " and the database error.
inline constexpr std::string_view kMemoryOpenFailed = "demo sqlite in-memory open";
inline constexpr std::string_view kMemorySchemaFailed = "demo sqlite schema init";

// Start-up fallback report, followed by the reason.
inline constexpr std::string_view kFallback = "demo-collector.db unusable, demo database kept in memory: ";

// The demo data set's first day starts at a local midnight that a clock change skips or repeats.
inline constexpr std::string_view kMidnightUnresolved = "无法解析本地子时（夏令时/边界）；请稍后重试。";

}  // namespace collector::demo_db::texts
