#include "db/open_files.h"

#include <system_error>

namespace collector::db {
namespace {

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  std::error_code ec_a;
  std::error_code ec_b;
  const auto ca = std::filesystem::weakly_canonical(a, ec_a);
  const auto cb = std::filesystem::weakly_canonical(b, ec_b);
  return !ec_a && !ec_b && ca == cb;
}

}  // namespace

std::vector<std::filesystem::path> database_files(const std::string& main_file) {
  std::vector<std::filesystem::path> files;
  if (!main_file.empty()) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) files.emplace_back(main_file + suffix);
  }
  return files;
}

bool names_any_of(const std::filesystem::path& target, std::span<const std::filesystem::path> files) {
  const std::filesystem::path absolute = std::filesystem::absolute(target);
  for (const auto& file : files) {
    if (same_file(absolute, file)) return true;
  }
  return false;
}

}  // namespace collector::db
