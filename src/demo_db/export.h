#pragma once
// The demo CSV export: the live trend export on the demo tables, with the demo's own dialog title,
// proposed file name and empty-result text. The demo database keeps no motion events, so a motion
// export is refused before anything is locked or shown.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "db/export_args.h"
#include "db/state.h"
#include "ports/save_dialog.h"

namespace collector::demo_db {

// `demo_export_devices_save_as`: the chosen path, none when the user cancelled. `minLaps` has no
// effect. A target that is one of `own_files` (or the demo connection's own files) is refused, as
// in the live export.
Result<std::optional<std::string>> demo_export_with_dialog(db::DemoDbState& state, const db::ExportDevicesArgs& args,
                                                           ports::SaveDialog& dialog,
                                                           std::span<const std::filesystem::path> own_files = {});

}  // namespace collector::demo_db
