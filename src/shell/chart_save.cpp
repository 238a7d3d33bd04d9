/*
 * Turns the page's request into a saved chart in two steps: read_save_chart_png_args checks the
 * JSON shape, then save_chart_png_with_dialog decodes the image, asks for a file and writes it.
 * Failures leave as error texts, and the disk is written last, after the image, the user's choice
 * and the target have passed.
 */
#include "shell/chart_save.h"

#include "common/atomic_file.h"
#include "common/text.h"
#include "shell/base64.h"
#include "shell/texts.h"

namespace collector::shell {
namespace {

constexpr std::string_view kRecord = "struct SaveChartPngArgs";

Result<std::string> read_text(const Json& value) { return JsonRead<std::string>::read(value); }

}  // namespace

Result<SaveChartPngArgs> read_save_chart_png_args(const Json& value) {
  SaveChartPngArgs args;
  if (value.is_object()) {
    // Fields in the order they arrive: a wrong type is reported where it stands, a missing field
    // only after every key has been read.
    bool has_png = false;
    bool has_name = false;
    for (const auto& [key, field] : value.items()) {
      if (key == "pngBase64") {
        args.png_base64 = COLLECTOR_TRY(read_text(field));
        has_png = true;
      } else if (key == "defaultFileName") {
        args.default_file_name = COLLECTOR_TRY(read_text(field));
        has_name = true;
      }
    }
    if (!has_png) return fail(missing_field_text("pngBase64"));
    if (!has_name) return fail(missing_field_text("defaultFileName"));
    return args;
  }
  if (value.is_array()) {
    const std::string expected_count = std::string(kRecord) + " with 2 elements";
    // The error counts the elements that were there, so [] gives 0. The first element is read
    // before the second is missed, so [7] reports a wrong type, not length 1.
    if (value.size() < 1) return fail(invalid_length_text(0, expected_count));
    args.png_base64 = COLLECTOR_TRY(read_text(value[0]));
    if (value.size() < 2) return fail(invalid_length_text(1, expected_count));
    args.default_file_name = COLLECTOR_TRY(read_text(value[1]));
    if (value.size() > 2) return fail(invalid_length_text(value.size(), "fewer elements in array"));
    return args;
  }
  return fail(invalid_type_text(value, kRecord));
}

Result<std::optional<std::string>> save_chart_png_with_dialog(ports::SaveDialog& dialog, const SaveChartPngArgs& args,
                                                              std::span<const std::filesystem::path> own_files) {
  // White space is dropped at the ends only; a line break inside the text still fails in the
  // strict decoder.
  auto bytes = decode_base64_strict(trim(args.png_base64));
  if (!bytes) return fail(std::string(texts::kInvalidPngBase64) + bytes.error().text);

  ports::SaveDialogRequest request;
  request.title = texts::kSaveChartTitle;
  request.filters.push_back(ports::FileFilter{"PNG", {"png"}});
  request.proposed_name = args.default_file_name;
  const auto path = dialog.choose_save_path(request);
  // A cancel is a success holding no path, which keeps it apart from an error.
  if (!path) return std::optional<std::string>();

  const auto target = COLLECTOR_TRY(check_save_target(*path, own_files));
  COLLECTOR_TRY_STATUS(write_file_atomically(target, *bytes));
  // A Linux path may hold bytes that are not UTF-8, which JSON text cannot carry. Only the answer
  // is repaired; the file was written to `target`.
  return std::optional<std::string>(repair_utf8(path->string()));
}

}  // namespace collector::shell
