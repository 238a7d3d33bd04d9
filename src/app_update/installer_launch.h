#pragma once
// `launch_update_installer`: starts a downloaded installer with the one argument "/UPDATE" once
// its code signature has passed, and returns without waiting for it.
//
// On Linux the installer is a Windows program: unless the system can run such files (binfmt),
// starting it fails with the system's own error, "launch installer failed: Exec format error
// (os error 8)", or "Permission denied (os error 13)" for a file without execute permission.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace collector::app_update {

// Refuses a file whose signature does not pass; the text names `display_path`.
using InstallerVerifier = std::function<Status(const std::filesystem::path& file, std::string_view display_path)>;
// Starts the file with its arguments and returns at once; fails with the system's error text.
using InstallerSpawner = std::function<Status(const std::filesystem::path& file, std::string_view argument)>;

// The body with its two platform steps injected: trim (Unicode white space), an existing file
// that is not a directory (links followed), the verifier, then the spawner.
Status launch_update_installer_process(std::string_view path, const InstallerVerifier& verify,
                                       const InstallerSpawner& spawn);

// The real start: the file itself with the one argument, reaped in the background.
Status spawn_installer(const std::filesystem::path& file, std::string_view argument);

// The command's body: the built-in signature settings and the real process start.
Status launch_update_installer(const std::string& path);

}  // namespace collector::app_update
