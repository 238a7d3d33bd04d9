#include "db/open_files.h"

namespace collector::db {

std::vector<std::filesystem::path> database_files(const std::string& main_file) {
  std::vector<std::filesystem::path> files;
  if (!main_file.empty()) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) files.emplace_back(main_file + suffix);
  }
  return files;
}

}  // namespace collector::db
