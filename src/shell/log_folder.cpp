/*
 * Gives the log folder's path as text and opens the folder through the given opener.
 */
#include "shell/log_folder.h"

#include <sys/stat.h>

#include <system_error>

#include "common/atomic_file.h"
#include "common/text.h"

namespace collector::shell {

std::string log_dir_to_string(const app_log::LogState& state) { return repair_utf8(state.dir.string()); }

Status open_directory_in_file_browser(const app_log::LogState& state, ports::Opener& opener) {
  struct stat info {};
  if (::stat(state.dir.c_str(), &info) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(state.dir, ec);
    // A folder that cannot be created ends the command here, before the opener is called.
    if (ec) return fail(os_error_text(ec.value()));
  }
  return opener.open_folder(state.dir);
}

}  // namespace collector::shell
