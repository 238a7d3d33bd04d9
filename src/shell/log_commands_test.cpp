// The log and chart commands as the page calls them, through the product's command table.

#include <gtest/gtest.h>

#include "app_log/app_log.h"
#include "shell/test_support.h"

namespace collector::shell {
namespace {

using db::testing::read_file;
using testing::call;
using testing::TempDir;
namespace fs = std::filesystem;

class RecordingOpener final : public ports::Opener {
 public:
  Status open_folder(const fs::path& folder) override {
    folders.push_back(folder);
    return failure ? fail(*failure) : Status{};
  }
  Status open_url(std::string_view) override { return fail("not used"); }
  std::vector<fs::path> folders;
  std::optional<std::string> failure;
};

class FixedDialog final : public ports::SaveDialog {
 public:
  explicit FixedDialog(fs::path path) : path_(std::move(path)) {}
  std::optional<fs::path> choose_save_path(const ports::SaveDialogRequest&) override { return path_; }

 private:
  fs::path path_;
};

class LogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_log::set_log_switch(true);
    ShellOptions options;
    options.paths = testing::profile_paths(dir_.path());
    options.services.opener = opener_;
    options.services.dialog = std::make_shared<FixedDialog>(dir_ / "chart.png");
    shell_ = Shell::build(std::move(options));
    shell_->setup();
  }
  void TearDown() override { app_log::set_log_switch(true); }

  fs::path logs() const { return dir_ / "state" / "com.ravelkit.kestrova" / "logs"; }

  TempDir dir_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::unique_ptr<Shell> shell_;
};

TEST_F(LogCommandsTest, FolderCommands) {
  fs::remove_all(logs());
  EXPECT_EQ(call(*shell_, "get_log_dir").value(), Json(logs().string()));
  EXPECT_FALSE(fs::exists(logs()));

  EXPECT_EQ(call(*shell_, "open_log_dir").value(), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(logs()));
  EXPECT_EQ(opener_->folders, std::vector<fs::path>{logs()});

  opener_->failure = "no file browser";
  EXPECT_EQ(call(*shell_, "open_log_dir").error().text, "no file browser");
}

TEST_F(LogCommandsTest, SwitchAndClearThroughTheCommands) {
  EXPECT_EQ(call(*shell_, "set_log_enabled", Json{{"enabled", false}}).value(), Json(nullptr));
  EXPECT_EQ(call(*shell_, "get_log_enabled").value(), Json(false));
  EXPECT_EQ(read_file(dir_ / "data" / "com.ravelkit.kestrova" / "log_enabled"), "0");
  EXPECT_EQ(call(*shell_, "set_log_enabled", Json{{"enabled", true}}).value(), Json(nullptr));

  std::string lines;
  for (const auto& e : fs::directory_iterator(logs())) lines += read_file(e.path());
  EXPECT_NE(lines.find("] [INFO] logging disabled\n["), std::string::npos) << lines;
  EXPECT_TRUE(lines.ends_with("] [INFO] logging enabled\n")) << lines;

  EXPECT_EQ(call(*shell_, "clear_log_files").value(), Json(1));
  EXPECT_TRUE(fs::is_empty(logs()));
}

TEST_F(LogCommandsTest, ChartSaveThroughTheCommand) {
  EXPECT_EQ(call(*shell_, "save_chart_png_save_as", Json::parse(R"({"args":["QUJD","chart.png"]})")).value(),
            Json((dir_ / "chart.png").string()));
  EXPECT_EQ(read_file(dir_ / "chart.png"), "ABC");
  EXPECT_EQ(call(*shell_, "save_chart_png_save_as", Json::parse(R"({"args":{"pngBase64":"QUJD"}})")).error().text,
            "invalid args `args` for command `save_chart_png_save_as`: missing field `defaultFileName`");
}

}  // namespace
}  // namespace collector::shell
