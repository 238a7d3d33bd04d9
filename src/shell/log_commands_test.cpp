// The log and chart commands as the page calls them, through the product's command table.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_log/app_log.h"
#include "common/sqlite.h"
#include "shell/test_support.h"

namespace collector::shell {
namespace {

using db::testing::read_file;
using testing::call;
using testing::TempDir;
namespace fs = std::filesystem;

// Stands in for the file browser. It notes the folder before it decides on the answer, so a call
// that is made to fail is recorded as well.
class RecordingOpener final : public ports::Opener {
 public:
  Status open_folder(const fs::path& folder) override {
    folders.push_back(folder);
    return failure ? fail(*failure) : Status{};
  }
  // No test here should open a URL; failing makes such a call visible.
  Status open_url(std::string_view) override { return fail("not used"); }
  std::vector<fs::path> folders;
  std::optional<std::string> failure;
};

// Answers each request with the current path. The shell shares the object with the test, which can
// therefore change path between two commands.
class FixedDialog final : public ports::SaveDialog {
 public:
  explicit FixedDialog(fs::path chosen) : path(std::move(chosen)) {}
  std::optional<fs::path> choose_save_path(const ports::SaveDialogRequest&) override { return path; }
  fs::path path;
};

class LogCommandsTest : public ::testing::Test {
 protected:
  // The log switch belongs to the process, not to a shell, so it is turned on before setup, which
  // writes the start line. TearDown turns it on again for whichever test runs next.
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

  // Declared before the shell, so the folder outlives it and the files it holds open.
  TempDir dir_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::unique_ptr<Shell> shell_;
};

TEST_F(LogCommandsTest, FolderCommands) {
  // Setup has already created the folder. Removing it lets the test show that asking for the path
  // does not bring it back, while opening it does.
  fs::remove_all(logs());
  EXPECT_EQ(call(*shell_, "get_log_dir").value(), Json(logs().string()));
  EXPECT_FALSE(fs::exists(logs()));

  EXPECT_EQ(call(*shell_, "open_log_dir").value(), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(logs()));
  EXPECT_EQ(opener_->folders, std::vector<fs::path>{logs()});

  // The opener's own text has to reach the page unchanged.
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
  // The line about disabling is itself still written, and the "[" after its line break shows that
  // another line follows it.
  EXPECT_NE(lines.find("] [INFO] logging disabled\n["), std::string::npos) << lines;
  EXPECT_TRUE(lines.ends_with("] [INFO] logging enabled\n")) << lines;

  // The answer is the number of files removed: one, the current day's.
  EXPECT_EQ(call(*shell_, "clear_log_files").value(), Json(1));
  EXPECT_TRUE(fs::is_empty(logs()));
}

// A list gives the arguments by position and an object gives them by name; a missing one is named
// in the error. The file must hold the decoded bytes, here "ABC", not the text that was sent.
TEST_F(LogCommandsTest, ChartSaveThroughTheCommand) {
  EXPECT_EQ(call(*shell_, "save_chart_png_save_as", Json::parse(R"({"args":["QUJD","chart.png"]})")).value(),
            Json((dir_ / "chart.png").string()));
  EXPECT_EQ(read_file(dir_ / "chart.png"), "ABC");
  EXPECT_EQ(call(*shell_, "save_chart_png_save_as", Json::parse(R"({"args":{"pngBase64":"QUJD"}})")).error().text,
            "invalid args `args` for command `save_chart_png_save_as`: missing field `defaultFileName`");
}

// The log's files, and the side files SQLite keeps beside the file a linked collector.db leads
// to, are the application's own, there yet or not: the chart save refuses them and leaves them be.
TEST(ChartSave, RefusesTheLogAndTheSideFilesBehindALinkedDatabase) {
  app_log::set_log_switch(true);
  TempDir root;
  const fs::path real = root / "elsewhere";
  fs::create_directories(real);
  // SQLite records WAL mode in the file itself, so it lasts beyond this short-lived connection and
  // the shell's own connection uses it too.
  ASSERT_TRUE(sql::Database::open((real / "live.db").string())->exec("PRAGMA journal_mode=WAL"));
  const AppPaths paths = testing::profile_paths(root.path());
  fs::create_directories(*paths.app_data_dir);
  // The link must exist before setup opens the database. SQLite follows it and keeps its side
  // files beside live.db, not beside the link.
  fs::create_symlink(real / "live.db", *paths.app_data_dir / "collector.db");
  auto dialog = std::make_shared<FixedDialog>(fs::path());
  ShellOptions options;
  options.paths = paths;
  options.services.dialog = dialog;
  auto shell = Shell::build(std::move(options));
  shell->setup();

  const fs::path logs = paths.local_data_dir.value() / "logs";
  // Exactly one file may exist at this point, or the next line could pick the wrong one as
  // today's. The older day is therefore added only afterwards.
  ASSERT_EQ(std::distance(fs::directory_iterator(logs), {}), 1);  // today's file, with the start line
  const fs::path today = fs::directory_iterator(logs)->path();
  std::ofstream(logs / "2020-01-01.log") << "older day";
  ASSERT_TRUE(fs::exists(real / "live.db-wal"));
  // The inode is remembered because replacing a file by renaming another over it gives the name a
  // new inode, even if the contents match.
  struct stat wal {};
  ASSERT_EQ(::stat((real / "live.db-wal").c_str(), &wal), 0);
  const std::string log = read_file(today);

  const Json chart = Json::parse(R"({"args":["QUJD","chart.png"]})");
  // live.db-journal does not exist, yet it is refused like the others, and the check after the
  // loop shows that it was not created either.
  for (const fs::path& own : {real / "live.db-wal", real / "live.db-shm", real / "live.db-journal", today,
                              logs / "2020-01-01.log"}) {
    dialog->path = own;
    const auto answer = call(*shell, "save_chart_png_save_as", chart);
    EXPECT_EQ(answer ? "saved" : answer.error().text, "不能覆盖正在使用的数据库文件：" + own.string());
  }
  struct stat wal_after {};
  ASSERT_EQ(::stat((real / "live.db-wal").c_str(), &wal_after), 0);
  EXPECT_EQ(wal_after.st_ino, wal.st_ino) << "the log of the live database was replaced";
  EXPECT_EQ(read_file(today), log);
  EXPECT_EQ(read_file(logs / "2020-01-01.log"), "older day");
  EXPECT_FALSE(fs::exists(real / "live.db-journal"));

  // A plain name in the same folder is accepted, so the refusal concerns the files and not the
  // folder.
  dialog->path = real / "chart.png";
  EXPECT_EQ(call(*shell, "save_chart_png_save_as", chart).value(), Json((real / "chart.png").string()));
}

}  // namespace
}  // namespace collector::shell
