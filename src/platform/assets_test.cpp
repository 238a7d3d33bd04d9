/*
 * Checks the generated page table against the files on disk, and the lookup, decoding and MIME
 * rules of load_asset. Most tests use the embedded table; the corruption test builds a small one
 * by hand, because it needs entries whose recorded size is wrong.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace collector::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, EveryDistFileIsPackedAndDecodesToItsBytes) {
  const auto& table = embedded_page_assets();
  const fs::path dist = COLLECTOR_WEB_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // Table paths start with a slash and use forward slashes, so the relative disk path is brought
    // into the same form.
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
  }
  std::set<std::string> packed;
  for (const auto& asset : table.assets) packed.insert(std::string(asset.path));
  // Comparing whole sets catches both a file that was not packed and an entry whose file is gone.
  EXPECT_EQ(packed, on_disk);

  for (const auto& asset : table.assets) {
    SCOPED_TRACE(std::string(asset.path));
    auto loaded = load_asset(table, asset.path);
    ASSERT_TRUE(loaded.has_value());
    // The leading slash is dropped because joining a folder with an absolute path would discard
    // the folder.
    EXPECT_EQ(loaded->bytes, read_file(dist / std::string(asset.path.substr(1))));
    EXPECT_EQ(loaded->mime, mime_type_for_path(asset.path));
  }
}

TEST(EmbeddedAssets, TheSixPageFilesExistWithTheirTypes) {
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"/index.html", "text/html"}, {"/shop.html", "text/html"},      {"/shop.js", "text/javascript"},
      {"/shop.css", "text/css"},    {"/favicon.svg", "image/svg+xml"}, {"/icons.svg", "image/svg+xml"},
  };
  for (const auto& [path, mime] : expected) {
    SCOPED_TRACE(std::string(path));
    auto loaded = load_asset(embedded_page_assets(), path);
    // ASSERT leaves the test here, since the lines below dereference the result.
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->mime, mime);
    EXPECT_FALSE(loaded->bytes.empty());
  }
}

TEST(EmbeddedAssets, TableIsSortedAndThePageScriptIsAFileOfItsOwn) {
  const auto& table = embedded_page_assets();
  // The binary search in load_asset relies on this order; in an unsorted table it could miss
  // entries that exist.
  EXPECT_TRUE(std::is_sorted(table.assets.begin(), table.assets.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
  // The script and style sheet are served beside index.html; its one inline script (the first
  // reads) has its hash in the table.
  for (const std::string_view path : {"/assets/index.js", "/assets/index.css"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_TRUE(load_asset(table, path).has_value());
  }
  EXPECT_TRUE(table.script_hash.starts_with("'sha256-")) << table.script_hash;
  EXPECT_TRUE(table.page_hashes.empty());
}

TEST(EmbeddedAssets, UnknownPathsAreNotFound) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal, so the last path really contains its null
  // character. As a plain C string it would end before it and match the page. The other paths show
  // that case, a missing or extra slash and dot segments are not normalised.
  for (const std::string_view path : {"/nope.html"sv, "/INDEX.HTML"sv, "index.html"sv, "/index.html/"sv, ""sv, "/"sv,
                                      "/./index.html"sv, "/../index.html"sv, "/index.html\0"sv}) {
    SCOPED_TRACE(std::string(path));
    auto loaded = load_asset(embedded_page_assets(), path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), AssetError::not_found);
  }
}

TEST(EmbeddedAssets, AnEntryThatDoesNotDecodeToItsSizeIsCorrupt) {
  // "abc" as one Brotli stream, garbage, and the good stream with a wrong recorded size.
  static constexpr unsigned char kAbc[] = {0x0b, 0x01, 0x80, 0x61, 0x62, 0x63, 0x03};
  static constexpr unsigned char kJunk[] = {0xff, 0xff, 0xff};
  // Three entries share one stream and differ in the recorded size: 3 matches, 2 makes the buffer
  // too small for the decoder, and 4 decodes without error but leaves the count at 3.
  const EmbeddedAsset assets[] = {
      {"/abc.txt", kAbc, 3},
      {"/junk.txt", kJunk, 3},
      {"/long.txt", kAbc, 2},
      {"/short.txt", kAbc, 4},
  };
  const EmbeddedAssetTable table{assets, "", {}};
  auto ok = load_asset(table, "/abc.txt");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->bytes, "abc");
  for (const std::string_view path : {"/junk.txt", "/long.txt", "/short.txt"}) {
    SCOPED_TRACE(std::string(path));
    auto loaded = load_asset(table, path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), AssetError::corrupt);
  }
}

TEST(MimeTypes, ByExtension) {
  // Only the last extension counts, so "/archive.tar.js" is a script. The comparison is
  // case-sensitive, so ".HTML" gets the fallback type, as do names without a dot.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/shop.js", "text/javascript"},
      {"/a/b/style.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/picture.png", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/v1.2/README", "application/octet-stream"},
      {"/index.HTML", "application/octet-stream"},
      {"/archive.tar.js", "text/javascript"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for_path(path), mime) << path;
}

}  // namespace
}  // namespace collector::platform
