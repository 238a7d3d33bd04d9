#pragma once
// Files the user saves are written beside the target and renamed over it, so a failure never leaves
// a half-written file or destroys the old one.

#include <filesystem>
#include <functional>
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

// The same for content that another writer produces by path (a database copy, for instance):
// `produce` gets the temporary path, where an empty private file already exists, and must leave
// the whole content there. The file is then synced and renamed over the target; when `produce`
// or any later step fails, the temporary file is removed and the old target stays as it was.
Status replace_file_with(const std::filesystem::path& target,
                         const std::function<Status(const std::filesystem::path& temporary)>& produce);

}  // namespace collector
