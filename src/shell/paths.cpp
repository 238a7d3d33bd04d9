/*
 * Works out the per-user folders through a lookup function, trying the specific variable first,
 * then the home folder, then giving up. Data and state are resolved separately, so one can be
 * known while the other is absent, and callers have to handle both cases.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "shell/texts.h"

namespace collector::shell {
namespace {

std::optional<std::filesystem::path> home_dir(const EnvLookup& getenv) {
  if (auto home = getenv("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  return std::nullopt;
}

std::optional<std::filesystem::path> base_dir(const EnvLookup& getenv, const char* variable,
                                              const std::filesystem::path& fallback_below_home) {
  if (auto value = getenv(variable); value && !value->empty()) {
    std::filesystem::path path(*value);
    // A relative value falls through to the home folder: "rel" with HOME=/home/u gives
    // /home/u/.local/share for the data folder.
    if (path.is_absolute()) return path;
  }
  if (auto home = home_dir(getenv)) return *home / fallback_below_home;
  return std::nullopt;
}

std::optional<std::string> process_getenv(const char* name) {
  // An empty HOME is returned as it is, so the password database is asked only when HOME is unset.
  if (const char* value = std::getenv(name)) return std::string(value);
  if (std::string_view(name) == "HOME") {
    // No HOME in the environment (a service, say): the password database still knows it.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A zero return with a null result means that the user has no entry. pw_dir points into
    // buffer, so it is copied before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
      return std::string(result->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

AppPaths resolve_user_paths(const EnvLookup& getenv) {
  AppPaths paths;
  if (auto data = base_dir(getenv, "XDG_DATA_HOME", ".local/share")) paths.app_data_dir = *data / texts::kAppId;
  if (auto state = base_dir(getenv, "XDG_STATE_HOME", ".local/state")) paths.local_data_dir = *state / texts::kAppId;
  return paths;
}

AppPaths resolve_user_paths() { return resolve_user_paths(process_getenv); }

std::optional<std::filesystem::path> log_dir_for(const AppPaths& paths) {
  if (paths.local_data_dir) return *paths.local_data_dir / texts::kLogDirName;
  if (paths.app_data_dir) return *paths.app_data_dir / texts::kLogDirName;
  return std::nullopt;
}

}  // namespace collector::shell
