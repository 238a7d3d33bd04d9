#pragma once
// The opener on Linux: GIO's default handler for a URI (the file browser for a folder, the web
// browser for an https address). The address is handed over as a URI, never through a shell.

#include "ports/opener.h"

namespace collector::platform {

class GioOpener final : public ports::Opener {
 public:
  Status open_folder(const std::filesystem::path& folder) override;
  Status open_url(std::string_view url) override;
};

}  // namespace collector::platform
