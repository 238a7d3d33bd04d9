/*
 * Finds the folders that downloads and documents go to, and claims a file name there without
 * touching what exists. A download passes through in order: downloads_folder gives the place,
 * download_file_name strips the suggestion to a bare name, and reserve_download_file joins the two
 * without checking the name again.
 */
#include "platform/user_folders.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace collector::platform {
namespace {

namespace fs = std::filesystem;

fs::path home_folder() {
  const char* home = g_get_home_dir();
  return home ? fs::path(home) : fs::path("/");
}

// The environment first (a session may set it), then the user-dirs file GLib reads.
fs::path user_special_folder(const char* variable, GUserDirectory directory, const fs::path& otherwise) {
  // A relative value is skipped, not resolved, since it would depend on the working directory.
  if (const char* set = std::getenv(variable); set && set[0] == '/') return fs::path(set);
  if (const char* configured = g_get_user_special_dir(directory); configured && configured[0] == '/') {
    return fs::path(configured);
  }
  return otherwise;
}

}  // namespace

fs::path downloads_folder() {
  return user_special_folder("XDG_DOWNLOAD_DIR", G_USER_DIRECTORY_DOWNLOAD, home_folder() / "Downloads");
}

fs::path documents_folder() { return user_special_folder("XDG_DOCUMENTS_DIR", G_USER_DIRECTORY_DOCUMENTS, home_folder()); }

std::string download_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of('/');
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  // Done before the checks below, so that a "." and "." with a NUL between them is still caught as
  // "..".
  std::erase(name, '\0');
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

Result<fs::path> reserve_download_file(const fs::path& folder, std::string_view name) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(folder.string() + ": " + error.message());
  const fs::path wanted(name);
  // A name that only starts with a point (".csv") is all stem: its copies are ".csv (1)".
  const std::string stem = wanted.stem().string();
  const std::string extension = wanted.extension().string();
  constexpr int kMostTries = 10'000;
  // The first round uses the name as given; later ones number the stem, so "a.tar.gz" becomes
  // "a.tar (1).gz".
  for (int n = 0; n < kMostTries; ++n) {
    const fs::path candidate =
        folder / (n == 0 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + extension);
    // O_EXCL makes the test and the creation one step, and a link counts as taken even when it
    // points nowhere.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number; a full disk or missing permission would fail each
    // time.
    if (errno != EEXIST) return fail(candidate.string() + ": " + std::strerror(errno));
  }
  return fail(folder.string() + ": every name for " + std::string(name) + " is taken");
}

}  // namespace collector::platform
