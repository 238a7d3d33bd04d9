#pragma once
// The two folder commands around the file log: `get_log_dir` tells where the day files lie,
// `open_log_dir` shows that folder in the file browser (creating it first on a fresh profile).

#include <string>

#include "app_log/app_log.h"
#include "common/result.h"
#include "ports/opener.h"

namespace collector::shell {

// The log folder as text, characters that cannot be represented replaced by U+FFFD. Does not
// check that the folder exists.
std::string log_dir_to_string(const app_log::LogState& state);

// Creates the log folder when it is missing, then opens it with the default handler.
Status open_directory_in_file_browser(const app_log::LogState& state, ports::Opener& opener);

}  // namespace collector::shell
