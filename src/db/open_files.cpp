#include "db/open_files.h"

#include <system_error>

namespace collector::db {

std::vector<std::filesystem::path> database_files(const std::string& main_file) {
  std::vector<std::filesystem::path> files;
  if (main_file.empty()) return files;
  std::vector<std::filesystem::path> mains{main_file};
  // SQLite keeps the side files of a linked database beside the file the link leads to.
  std::error_code ec;
  if (auto real = std::filesystem::canonical(main_file, ec); !ec && real != mains.front()) mains.push_back(std::move(real));
  for (const auto& main : mains) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) files.emplace_back(main.string() + suffix);
  }
  return files;
}

}  // namespace collector::db
