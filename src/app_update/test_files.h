#pragma once
// Test helpers of the update tests: a task run to its end, a private temporary folder, files
// written whole, and a tiny PE image that signing tools accept.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async.h"

namespace collector::app_update::testing {

// Runs one task on a pool of its own and waits for its value.
template <class T>
T run_async(asio::awaitable<T> task) {
  AsyncRuntime runtime(2);
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

// Polls until `done` holds, for up to 20 s; false when it never did.
inline bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "collector-update-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes, bool executable = false) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A 1 KiB PE32 image: DOS header, PE signature, file header, optional header with 16 data
// directories, one section holding a single `ret`.
inline std::string tiny_pe_image() {
  std::string image(1024, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    image[at] = static_cast<char>(v & 0xff);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  image[0] = 'M';
  image[1] = 'Z';
  put32(0x3c, 64);
  image.replace(64, 4, std::string_view("PE\0\0", 4));
  const std::size_t file_header = 68;
  put16(file_header + 0, 0x14c);  // i386
  put16(file_header + 2, 1);      // one section
  put16(file_header + 16, 224);   // optional header size
  put16(file_header + 18, 0x0102);
  const std::size_t optional = file_header + 20;
  put16(optional + 0, 0x10b);
  put32(optional + 16, 0x1000);    // entry point
  put32(optional + 28, 0x400000);  // image base
  put32(optional + 32, 0x1000);    // section alignment
  put32(optional + 36, 0x200);     // file alignment
  put16(optional + 40, 4);
  put32(optional + 56, 0x2000);  // image size
  put32(optional + 60, 0x200);   // headers size
  put16(optional + 68, 2);       // GUI subsystem
  put32(optional + 92, 16);      // data directories
  const std::size_t section = optional + 224;
  image.replace(section, 5, ".text");
  put32(section + 8, 0x200);
  put32(section + 12, 0x1000);
  put32(section + 16, 0x200);
  put32(section + 20, 0x200);
  put32(section + 36, 0x60000020);
  image[0x200] = static_cast<char>(0xc3);
  return image;
}

}  // namespace collector::app_update::testing
