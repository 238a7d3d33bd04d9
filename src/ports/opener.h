#pragma once
// Opening a folder or an address with the user's default handler (file browser, web browser).
// Nothing is passed through a shell.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace collector::ports {

class Opener {
 public:
  virtual ~Opener() = default;
  // Each returns the handler's error text when it cannot be started; any thread.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
  virtual Status open_url(std::string_view url) = 0;
};

}  // namespace collector::ports
