#pragma once
// Files the user saves are written beside the target and renamed over it, so a failure never leaves
// a half-written file or destroys the old one.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace collector {

// The display text of an operating-system error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Writes `bytes` as the whole content of `target`: a temporary file in the target's folder,
// flushed and synced, then renamed over the target. On any failure the old file stays as it was
// and no temporary file is left behind.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace collector
