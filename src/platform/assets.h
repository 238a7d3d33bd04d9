#pragma once
// The page files compiled into the program. Each entry holds one file of web/dist as a single
// Brotli stream; the table is sorted by path so a lookup is a binary search. The build generates
// the table (tools/asset_packer.cpp); the window serves it on app://localhost/.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace collector::platform {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html"
  std::span<const unsigned char> brotli;  // the file as one Brotli stream
  std::size_t size;                       // decoded size in bytes
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;  // sorted by path, byte order
  // Content-Security-Policy source of index.html's inline script ("'sha256-…'": the page's first
  // reads; its main script is a file of its own), empty when it inlines none. No policy is sent.
  std::string_view script_hash;
  std::span<const std::string_view> page_hashes;  // per-page hashes: none
};

// The table generated from web/dist at build time (in the collector_page_assets library).
const EmbeddedAssetTable& embedded_page_assets();

// The MIME type the app scheme labels a path with, by its extension.
std::string_view mime_type_for_path(std::string_view path);

struct LoadedAsset {
  std::string_view mime;
  std::string bytes;
};

enum class AssetError {
  not_found,  // no entry for the path: answered 404
  corrupt,    // the entry does not decode to its recorded size
};

// Finds `path` (exact, case-sensitive) and decodes it.
std::expected<LoadedAsset, AssetError> load_asset(const EmbeddedAssetTable& table, std::string_view path);

}  // namespace collector::platform
