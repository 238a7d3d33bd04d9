#pragma once
// The 16-byte AES-128 key that the counters' firmware shares with the collector. It is a run-time
// setting, read once at start-up from (first match wins):
//   1. the environment variable COLLECTOR_ADV_KEY, 32 hexadecimal digits;
//   2. the file "adv_key" in the application data folder, 32 hexadecimal digits;
//   3. the build's default (CMake cache variable COLLECTOR_ADV_KEY_DEFAULT).
// The key is a secret: it has no text form, and no error, log or trace line ever carries it.
// It sits below the link because the simulated counters encrypt their broadcasts with it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace collector::ble {

class AdvertisementKey {
 public:
  explicit AdvertisementKey(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Exactly 32 hexadecimal digits, either letter case, white space around them ignored.
  static std::optional<AdvertisementKey> from_hex(std::string_view text);

  // For the cipher only.
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const AdvertisementKey&, const AdvertisementKey&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_;
};

inline constexpr std::string_view kAdvKeyEnv = "COLLECTOR_ADV_KEY";
inline constexpr std::string_view kAdvKeyFileName = "adv_key";

// The build's default key.
AdvertisementKey built_in_advertisement_key();

// Reads the setting. `env_value` is the environment variable's value (absent or empty: not set);
// `app_data_dir` the application data folder. A value that is set but malformed, or a key file
// that exists but cannot be read, is an error rather than a silent fall-back to the default:
// decrypting with the wrong key gives plausible nonsense, not a failure.
Result<AdvertisementKey> load_advertisement_key(std::optional<std::string_view> env_value,
                                                const std::filesystem::path& app_data_dir);

}  // namespace collector::ble
