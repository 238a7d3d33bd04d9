#pragma once
// Fixed texts of the demo database module.

#include <string_view>

namespace collector::demo_db::texts {

// Fatal start-up texts, each followed by ": " and the database error.
inline constexpr std::string_view kMemoryOpenFailed = "demo sqlite in-memory open";
inline constexpr std::string_view kMemorySchemaFailed = "demo sqlite schema init";

// Start-up fallback report, followed by the reason.
inline constexpr std::string_view kFallback = "demo-collector.db unusable, demo database kept in memory: ";

}  // namespace collector::demo_db::texts
