#pragma once
// The files of an open database, which a save must never replace: renaming a new file over one
// would unlink it under a connection that keeps writing to the lost file.

#include <filesystem>
#include <string>
#include <vector>

namespace collector::db {

// A connection's main file and the side files SQLite keeps beside it, also beside the file a
// linked main file leads to; none for an in-memory one (an empty name).
std::vector<std::filesystem::path> database_files(const std::string& main_file);

}  // namespace collector::db
