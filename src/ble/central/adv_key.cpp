/*
 * Parses the advertisement key and picks its source: environment value, then key file, then
 * built-in default. All three go through the same hexadecimal parser, so they accept the same
 * form. Falling through to the next source happens only when a setting is absent; a malformed one
 * ends the search with an error that names the source or path but not the content.
 */
#include "ble/central/adv_key.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "ble/central/texts.h"
#include "common/text.h"

#ifndef COLLECTOR_ADV_KEY_DEFAULT
#error "COLLECTOR_ADV_KEY_DEFAULT must be defined by the build"
#endif

namespace collector::ble {
namespace {

// Returns -1 for anything that is not a hexadecimal digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<AdvertisementKey> AdvertisementKey::from_hex(std::string_view text) {
  text = trim(text);
  if (text.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    // Both digits are tested before they are combined, since a -1 would otherwise blend into a
    // plausible byte. "A0" gives 10 * 16 + 0 = 160.
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return AdvertisementKey(bytes);
}

AdvertisementKey built_in_advertisement_key() {
  // Parsed on the first call and kept; later calls return copies.
  static const auto key = AdvertisementKey::from_hex(COLLECTOR_ADV_KEY_DEFAULT);
  // The size of a string literal includes its terminating zero, hence 33 for 32 digits.
  static_assert(sizeof(COLLECTOR_ADV_KEY_DEFAULT) == 33, "the default advertisement key needs 32 hex digits");
  return *key;
}

Result<AdvertisementKey> load_advertisement_key(std::optional<std::string_view> env_value,
                                                const std::filesystem::path& app_data_dir) {
  if (env_value && !env_value->empty()) {
    if (auto key = AdvertisementKey::from_hex(*env_value)) return *key;
    return fail(std::string(texts::kKeyEnvInvalid));
  }
  const auto path = app_data_dir / kAdvKeyFileName;
  std::error_code ec;
  // A false result with no error code means the file is absent; with one, its presence could not
  // be determined, and the default must not be used.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail(fill_text(texts::kKeyFileUnreadable, {path.string(), ec.message()}));
    return built_in_advertisement_key();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(fill_text(texts::kKeyFileUnreadable,
                                 {path.string(), std::error_code(errno, std::generic_category()).message()}));
  }
  // A key file is 32 digits and a line end; read a little more so that a longer file is refused.
  std::string content(256, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  // Reaching the end of a short file sets the fail and end-of-file bits, not the bad bit, so a
  // normal 33-byte file passes.
  if (in.bad()) {
    return fail(fill_text(texts::kKeyFileUnreadable, {path.string(), "read error"}));
  }
  if (auto key = AdvertisementKey::from_hex(content)) return *key;
  return fail(fill_text(texts::kKeyFileInvalid, {path.string()}));
}

}  // namespace collector::ble
