#pragma once
// The files of an open database, which a save must never replace: renaming a new file over one
// would unlink it under a connection that keeps writing to the lost file.

#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace collector::db {

// A connection's main file and the side files SQLite keeps beside it, also beside the file a
// linked main file leads to; none for an in-memory one (an empty name).
std::vector<std::filesystem::path> database_files(const std::string& main_file);

// Renames `main_file` (whatever it is: a file, a folder, a link) and those of its side files that
// exist to names beside it that are free: the main name followed by ".unusable-" and the local
// date and time ("-2", "-3", ... after it when taken), each side file keeping its suffix after
// that, so the set stays one database should anyone open it. Nothing is deleted or replaced;
// when a side file cannot follow, what moved is moved back. Answers the main file's new path.
Result<std::filesystem::path> set_aside_database(const std::filesystem::path& main_file, const Clock& clock);

}  // namespace collector::db
