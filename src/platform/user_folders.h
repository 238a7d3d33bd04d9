#pragma once
// The user's own folders that the window saves into: where the page's downloads land and where a
// save dialog opens when the user has not picked a folder for that kind of save yet.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace collector::platform {

// XDG_DOWNLOAD_DIR (an absolute path in the environment, else the user's user-dirs setting),
// else ~/Downloads.
std::filesystem::path downloads_folder();

// XDG_DOCUMENTS_DIR (the same two places), else the home folder.
std::filesystem::path documents_folder();

// The file name a download is saved under: the last part of `suggested` (no folder of its own,
// no way out of the download folder); "download" when nothing usable is left.
std::string download_file_name(std::string_view suggested);

// Creates a new, empty file for a download in `folder` (made when missing) under `name`, or, when
// that name is taken, "stem (1).ext", "stem (2).ext" ...: an existing file is never replaced, also
// not one made by another program at the same moment. Answers the file's path, or the system's
// error text.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace collector::platform
