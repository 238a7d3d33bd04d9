#pragma once
// Saving a complete copy of the live database where the user chooses.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "db/state.h"

namespace collector::db {

// Asks the user for the target (the save dialog with the texts of db/texts.h); none when cancelled.
using ChooseSavePath = std::function<std::optional<std::filesystem::path>()>;

// Shows the dialog before any lock is taken, then copies the live database with VACUUM INTO (after
// a full WAL checkpoint) into a temporary file beside the target and renames it over the target, so
// a failed copy leaves an existing file intact. Answers the chosen path as text, none when the user
// cancelled. Refuses a target that is the live database's own file (or its journal) or one of
// `other_open_files`: replacing it would unlink a file the running application still writes.
Result<std::optional<std::string>> export_live_database_save_as(
    DbState& state, const ChooseSavePath& choose, std::span<const std::filesystem::path> other_open_files = {});

}  // namespace collector::db
