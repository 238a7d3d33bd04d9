#pragma once
// Fixed texts of the demo database module.

#include <string_view>

namespace collector::demo_db::texts {

// The demo data set's first day starts at a local midnight that a clock change skips or repeats.
inline constexpr std::string_view kMidnightUnresolved = "无法解析本地子时（夏令时/边界）；请稍后重试。";

}  // namespace collector::demo_db::texts
