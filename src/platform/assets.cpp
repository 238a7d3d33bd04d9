/*
 * Looks up a file in a path-sorted table of Brotli streams, decodes it in one call into a buffer
 * of the recorded size and labels it by its extension. Failures come back as error values.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace collector::platform {

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
  }};
  // Only the last path segment is searched for a dot, so "/v1.2/README" has no extension and gets
  // the fallback type.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& [ext, mime] : kTypes) {
      if (ext == extension) return mime;
    }
  }
  return "application/octet-stream";
}

std::expected<LoadedAsset, AssetError> load_asset(const EmbeddedAssetTable& table, std::string_view path) {
  const auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound may stop at the end or at the next larger path, so equality is still checked.
  if (it == table.assets.end() || it->path != path) return std::unexpected(AssetError::not_found);

  std::string bytes(it->size, '\0');
  // Holds the capacity going in and the bytes written coming out; a stream that is too short shows
  // up only in this count.
  std::size_t decoded = bytes.size();
  // The buffer holds exactly the recorded size: a stream that decodes to more fails here.
  const auto result = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::unexpected(AssetError::corrupt);
  return LoadedAsset{mime_type_for_path(path), std::move(bytes)};
}

}  // namespace collector::platform
