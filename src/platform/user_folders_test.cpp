// The download and documents folders, and the files downloads are saved in.
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace collector::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so comparing with "first" also shows the file is
// there.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(UserFolders, DownloadNamesKeepNoFolderOfTheirOwn) {
  const std::pair<const char*, const char*> cases[] = {
      {"kestrova-trend-export_day_ui_2026-12-14_0930.csv", "kestrova-trend-export_day_ui_2026-12-14_0930.csv"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"名前 1.csv", "名前 1.csv"},
  };
  for (const auto& [suggested, saved] : cases) EXPECT_EQ(download_file_name(suggested), saved) << suggested;
}

TEST(UserFolders, ADownloadNeverReplacesAFileButTakesTheNextNumber) {
  // mkdtemp writes the real name over the X's, so it needs a string it may change.
  std::string pattern = (fs::temp_directory_path() / "collector-downloads-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  // Two levels are missing, so the first call must create both.
  const fs::path folder = root / "made" / "for it";

  auto first = reserve_download_file(folder, "rows.csv");
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(*first, folder / "rows.csv");
  std::ofstream(*first) << "first";
  std::ofstream(folder / "rows (2).csv") << "someone else's";
  // A link in the way is a name taken, never followed.
  fs::create_symlink(root / "elsewhere", folder / "rows (3).csv");

  std::vector<fs::path> next;
  for (int i = 0; i < 3; ++i) next.push_back(reserve_download_file(folder, "rows.csv").value());
  // The first call gets the free (1). The second finds (1), (2) and the link at (3) taken and gets
  // (4). The third gets (5), because the empty files reserved before it count as taken.
  EXPECT_EQ(next, (std::vector<fs::path>{folder / "rows (1).csv", folder / "rows (4).csv", folder / "rows (5).csv"}));
  EXPECT_EQ(read(folder / "rows.csv"), "first");
  EXPECT_EQ(read(folder / "rows (2).csv"), "someone else's");
  // The link points to nothing, so opening through it would have created this file.
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_EQ(reserve_download_file(folder, ".csv").value(), folder / ".csv");
  EXPECT_EQ(reserve_download_file(folder, ".csv").value(), folder / ".csv (1)");

  // A folder that cannot be made: the system's text, nothing written.
  std::ofstream(root / "a file") << "x";
  const auto refused = reserve_download_file(root / "a file" / "sub", "rows.csv");
  ASSERT_FALSE(refused.has_value());
  // Looks for the path and not the system's wording, which varies with platform and language.
  EXPECT_NE(refused.error().text.find("a file"), std::string::npos) << refused.error().text;
  fs::remove_all(root);
}

// GLib remembers the home folder and the user-dirs settings once it has read them, so the
// variables are set before the first call that asks for them.
TEST(UserFolders, TheEnvironmentNamesTheFoldersElseHome) {
  ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);  // no user-dirs file
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DOWNLOAD_DIR", "/data/dl", 1);
  ::setenv("XDG_DOCUMENTS_DIR", "relative/docs", 1);  // not a folder to trust
  // Even this call asks GLib for the home folder, because the fallback path is built before the
  // environment is consulted.
  EXPECT_EQ(downloads_folder(), fs::path("/data/dl"));
  ::unsetenv("XDG_DOWNLOAD_DIR");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(downloads_folder(), fs::path("/home/someone/Downloads"));
  EXPECT_EQ(documents_folder(), fs::path("/home/someone"));
}

}  // namespace
}  // namespace collector::platform
