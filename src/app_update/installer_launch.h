#pragma once
// `launch_update_installer`: starts a downloaded installer with the one argument "/UPDATE" once
// its code signature has passed, and returns without waiting for it.
//
// The file is opened once, and what is checked and started is a private copy of what that one
// open read: the copy lies in a folder of its own (0700) beside the installers, so a file swapped
// in under the path while the check runs is never started, and nobody else can change the copy.
// The copy's folder stays locked until the installer has ended (or this process has), so that a
// later launch, which removes the copies of earlier ones (leftovers.h), leaves it alone.
//
// The command runs on the async run time, not on the command lane: the signature check may wait
// for the network (see installer_signature.h) and is bounded in time.
//
// On Linux the installer is a Windows program: unless the system can run such files (binfmt),
// starting it fails with the system's own error, "launch installer failed: Exec format error
// (os error 8); the installer is /full/path/setup.exe".

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/result.h"

namespace collector::app_update {

// Refuses a file whose signature does not pass; the text names `display_path`.
using InstallerVerifier =
    std::function<asio::awaitable<Status>(const std::filesystem::path& file, std::string_view display_path)>;
// Starts the file with its argument and returns at once, keeping `hold` (the lock of the copy's
// folder) until the started process ends; fails with the system's error text.
using InstallerSpawner =
    std::function<Status(const std::filesystem::path& file, std::string_view argument, std::shared_ptr<void> hold)>;

struct LaunchSteps {
  std::filesystem::path copy_folder;  // where the private copy's folder is made
  InstallerVerifier verify;
  InstallerSpawner spawn;
};

// The body with its platform steps injected: trim (Unicode white space); an existing file that is
// not a directory (links followed), opened once; its private copy; the verifier and the spawner,
// both on the copy. Rejections: "installer path is empty", "installer not found: {path}", the
// verifier's text, "launch installer failed: {e}; the installer is {full path}".
asio::awaitable<Status> launch_update_installer_process(std::string path, LaunchSteps steps);

// The real start: the file itself with the one argument, reaped in the background, where `hold`
// is kept until the installer ends.
Status spawn_installer(const std::filesystem::path& file, std::string_view argument, std::shared_ptr<void> hold);

// The command's body: copies beside the installers (the local application data folder, else the
// temporary folder), the built-in signature settings and the real process start.
asio::awaitable<Status> launch_update_installer(std::optional<std::filesystem::path> local_data_dir, std::string path);

}  // namespace collector::app_update
