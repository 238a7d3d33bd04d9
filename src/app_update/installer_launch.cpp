#include "app_update/installer_launch.h"

#include <sys/stat.h>

#include "app_update/installer_signature.h"
#include "app_update/process_spawn.h"
#include "app_update/texts.h"
#include "common/text.h"

namespace collector::app_update {

Status launch_update_installer_process(std::string_view path, const InstallerVerifier& verify,
                                       const InstallerSpawner& spawn) {
  const std::string_view trimmed = trim(path);
  if (trimmed.empty()) return fail(std::string(texts::kInstallerPathEmpty));
  const std::filesystem::path file(trimmed);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return fail(texts::installer_not_found(trimmed));
  if (auto verified = verify(file, trimmed); !verified) return verified;
  if (auto started = spawn(file, texts::kInstallerArgument); !started) return fail(texts::launch_failed(started.error()));
  return {};
}

Status spawn_installer(const std::filesystem::path& file, std::string_view argument) {
  const std::string args[] = {file.string(), std::string(argument)};
  return spawn_detached(file, args);
}

Status launch_update_installer(const std::string& path) {
  const SignatureCheckSettings settings = built_in_signature_settings();
  return launch_update_installer_process(
      path,
      [&settings](const std::filesystem::path& file, std::string_view display_path) {
        return verify_installer_signature(file, display_path, settings);
      },
      spawn_installer);
}

}  // namespace collector::app_update
