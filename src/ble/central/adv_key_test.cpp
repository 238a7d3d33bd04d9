/*
 * Checks which texts count as a key, the precedence of environment, file and default, and that
 * errors do not echo a key. Each loading test works in its own temporary folder, which stands for
 * the application data folder and is removed afterwards. The last test covers the leak checker
 * itself, so that other tests can rely on it.
 */
#include "ble/central/adv_key.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ble/central/key_leak_check.h"

namespace collector::ble {
namespace {

namespace fs = std::filesystem;

// The two keys differ, so an equality check tells which source was used. The second is in upper
// case to run that form through loading as well.
constexpr std::string_view kFileKey = "00112233445566778899aabbccddeeff";
constexpr std::string_view kEnvKey = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

// Owns a fresh folder for one test and deletes it with its contents on destruction, also when an
// ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // The process id separates test processes running side by side, the counter separates folders
    // within one process.
    path_ = fs::temp_directory_path() / ("adv-key-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A process id can be reused, so a folder left by a run that was killed is cleared first.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write_key_file(std::string_view content) const {
    // The temporary stream is destroyed at the end of the statement, so the content is flushed and
    // closed before the key is loaded.
    std::ofstream(path_ / "adv_key", std::ios::binary) << content;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(AdvertisementKey, HexForms) {
  // The "0x" case has 32 characters and so passes the length test; it is refused because x is not
  // a digit.
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"00112233445566778899aabbccddeeff", true},
      {"00112233445566778899AABBCCDDEEFF", true},
      {"  00112233445566778899aabbccddeeff\n", true},
      {"00112233445566778899aabbccddeef", false},    // 31 digits
      {"00112233445566778899aabbccddeeff0", false},  // 33 digits
      {"00112233445566778899aabbccddeefg", false},
      {"0x112233445566778899aabbccddeeff", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AdvertisementKey::from_hex(c.text).has_value(), c.valid) << c.text;
  // The last byte shows that the digits are read in order to the very end.
  EXPECT_EQ(AdvertisementKey::from_hex("000102030405060708090a0b0c0d0e0f")->bytes()[15], 0x0f);
}

TEST(AdvertisementKey, BuiltInDefaultIsTheBuildSetting) {
  EXPECT_EQ(built_in_advertisement_key(), *AdvertisementKey::from_hex(COLLECTOR_ADV_KEY_DEFAULT));
}

TEST(LoadAdvertisementKey, EnvironmentThenFileThenDefault) {
  TempDir dir;
  EXPECT_EQ(load_advertisement_key(std::nullopt, dir.path()), built_in_advertisement_key());
  EXPECT_EQ(load_advertisement_key("", dir.path()), built_in_advertisement_key());

  dir.write_key_file(std::string(kFileKey) + "\n");
  EXPECT_EQ(load_advertisement_key(std::nullopt, dir.path()), *AdvertisementKey::from_hex(kFileKey));
  // An empty variable counts as unset, so the file is still consulted.
  EXPECT_EQ(load_advertisement_key("", dir.path()), *AdvertisementKey::from_hex(kFileKey));
  // The file is still present here, which proves that the environment wins.
  EXPECT_EQ(load_advertisement_key(kEnvKey, dir.path()), *AdvertisementKey::from_hex(kEnvKey));

  // A missing application data folder is no error: nothing is stored there yet.
  EXPECT_EQ(load_advertisement_key(std::nullopt, dir.path() / "missing"), built_in_advertisement_key());
}

TEST(LoadAdvertisementKey, MalformedSettingsAreErrorsThatNeverEchoTheValue) {
  TempDir dir;
  // One digit short of a key: the error must not show what was given.
  const std::string almost = std::string(kEnvKey.substr(0, 31));
  auto from_env = load_advertisement_key(almost, dir.path());
  ASSERT_FALSE(from_env);
  EXPECT_EQ(from_env.error().text, "COLLECTOR_ADV_KEY must be 32 hexadecimal digits");

  // 34 digits: the surplus must be seen and refused, not cut to a valid key.
  dir.write_key_file(std::string(kFileKey) + "00");
  auto from_file = load_advertisement_key(std::nullopt, dir.path());
  ASSERT_FALSE(from_file);
  EXPECT_NE(from_file.error().text.find("must hold 32 hexadecimal digits"), std::string::npos);
  EXPECT_EQ(from_file.error().text.find(kFileKey), std::string::npos);

  fs::remove(dir.path() / "adv_key");
  // The path exists, so it must not be treated as a missing file that allows the default. Whether
  // opening or reading fails depends on the platform; the test asks only for an error.
  fs::create_directory(dir.path() / "adv_key");  // not a file
  EXPECT_FALSE(load_advertisement_key(std::nullopt, dir.path()));
}

TEST(KeyLeakCheck, FindsTheKeyInAnyCommonSpelling) {
  const auto key = *AdvertisementKey::from_hex(kFileKey);
  // The key as raw bytes, the form a careless dump of the array would give.
  const std::string raw(key.bytes().begin(), key.bytes().end());
  EXPECT_TRUE(reveals_advertisement_key("key=00112233445566778899AABBCCDDEEFF", key));
  EXPECT_TRUE(reveals_advertisement_key("00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", key));
  EXPECT_TRUE(reveals_advertisement_key("bytes " + raw, key));
  // 15 of the 16 bytes do not count as the key.
  EXPECT_FALSE(reveals_advertisement_key("00112233445566778899aabbccddee", key));
  // An ordinary trace line must not raise a false alarm.
  EXPECT_FALSE(reveals_advertisement_key("Pelmora CID 0x07D7 | 类型=0x01 固件=0x12 日期=20250314 当天圈数=345 广播增量=5", key));
}

}  // namespace
}  // namespace collector::ble
