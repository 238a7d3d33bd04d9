#pragma once
// Saving a complete copy of the live database where the user chooses.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "db/state.h"
#include "ports/save_dialog.h"

namespace collector::db {

// Shows the dialog before any lock is taken, then copies the live database with VACUUM INTO (after
// a full WAL checkpoint) into a temporary file beside the target and renames it over the target, so
// a failed copy leaves an existing file intact. Answers the chosen path as text, none when the user
// cancelled. The target passes check_save_target with `own_files` and the live connection's own
// files: replacing a database the running application still writes would unlink it.
Result<std::optional<std::string>> export_live_database_save_as(DbState& state, ports::SaveDialog& dialog,
                                                                std::span<const std::filesystem::path> own_files = {});

}  // namespace collector::db
