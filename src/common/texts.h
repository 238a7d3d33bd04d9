#pragma once
// Fixed texts of the common layer that reach the page unchanged.

#include <string_view>

namespace collector::texts {

// Followed by the chosen path: a save may never replace the application's own databases and
// settings, which the running process keeps using.
inline constexpr std::string_view kSaveTargetIsOwnFile = "不能覆盖正在使用的数据库文件：";
// Followed by the chosen path: a folder, FIFO or device node is not a file a save can replace.
inline constexpr std::string_view kSaveTargetNotRegular = "不能覆盖非普通文件：";

}  // namespace collector::texts
