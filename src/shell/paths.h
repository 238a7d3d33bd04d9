#pragma once
// The per-user folders on Linux: application data under $XDG_DATA_HOME (default
// ~/.local/share), local state under $XDG_STATE_HOME (default ~/.local/state), each joined with
// the application identifier. A relative XDG value is ignored, as the XDG rules ask.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace collector::shell {

// `getenv` is injectable so that tests need not touch the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

AppPaths resolve_user_paths(const EnvLookup& getenv);
AppPaths resolve_user_paths();  // from the process environment

// The log folder: local state joined with "logs", else application data joined with "logs";
// none when neither folder is known.
std::optional<std::filesystem::path> log_dir_for(const AppPaths& paths);

}  // namespace collector::shell
