#pragma once
// `save_chart_png_save_as`: the page sends a chart it rendered as Base64 PNG; the user picks the
// file in the save dialog and the bytes are written there whole.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "ports/save_dialog.h"

namespace collector::shell {

struct SaveChartPngArgs {
  std::string png_base64;         // `pngBase64`: Base64 without a data-URL prefix
  std::string default_file_name;  // `defaultFileName`: proposed in the dialog unchanged
};

// Reads {pngBase64, defaultFileName} (other keys ignored) or the array [pngBase64, defaultFileName].
Result<SaveChartPngArgs> read_save_chart_png_args(const Json& value);

// Decodes first (no dialog for bad input), then asks for the file, checks it (check_save_target
// with `own_files`) and replaces it atomically. Answers the written path, none when the user
// cancelled, or the error text.
Result<std::optional<std::string>> save_chart_png_with_dialog(ports::SaveDialog& dialog, const SaveChartPngArgs& args,
                                                              std::span<const std::filesystem::path> own_files = {});

}  // namespace collector::shell
