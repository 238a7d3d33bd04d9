#pragma once
// The files of open databases, which a save must never replace: renaming a new file over one
// would unlink it under a connection that keeps writing to the lost file.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace collector::db {

// A connection's main file and the side files SQLite keeps beside it; none for an in-memory one
// (an empty name).
std::vector<std::filesystem::path> database_files(const std::string& main_file);

// Whether `target` is one of `files`: the same file on disk, or the same path once resolved.
bool names_any_of(const std::filesystem::path& target, std::span<const std::filesystem::path> files);

}  // namespace collector::db
