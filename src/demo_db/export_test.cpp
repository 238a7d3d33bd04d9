/*
 * Drives the demo export from JSON arguments to the written file, with a scripted dialog in place
 * of a real one. Each test starts from a fresh demo state and checks both the answer and the
 * requests the dialog recorded. The first two tests cover answers that must come without a dialog,
 * the last one a written file and a cancelled dialog.
 */
#include "demo_db/export.h"

#include <gtest/gtest.h>

#include "db/test_support.h"
#include "demo_db/dataset.h"
#include "demo_db/test_support.h"
#include "demo_db/texts.h"

namespace collector::demo_db {
namespace {

using db::testing::read_file;
using db::testing::ScriptedDialog;

// Dereferences the read result at once, so each literal passed in must be readable as export
// arguments.
db::ExportDevicesArgs args_of(const char* json) { return *JsonRead<db::ExportDevicesArgs>::read(Json::parse(json)); }

class DemoExport : public ::testing::Test {
 protected:
  Result<std::optional<std::string>> run(ScriptedDialog& dialog, const char* json) {
    return demo_export_with_dialog(*state_, args_of(json), dialog);
  }

  // Declared first so that the zone is set before the state is built and restored after it is
  // gone. The date filters then do not depend on the machine's own zone.
  db::testing::ScopedTimeZone zone_{"Asia/Shanghai"};
  db::testing::TempDir dir_;
  std::unique_ptr<db::DemoDbState> state_ = testing::memory_demo_state();
};

TEST_F(DemoExport, MotionIsRefusedBeforeTheLockAndWithoutADialog) {
  // A poisoned lock fails with a known text, so the motion text below proves the refusal came
  // first, and the second run proves that a data export does reach the lock.
  state_->conn.lock()->poison();
  ScriptedDialog dialog(dir_ / "out.csv");
  EXPECT_EQ(run(dialog, R"({"filter":{"kind":"all"},"dataType":"motion"})").error().text,
            "演示库暂不支持“运动统计”导出，请切换到正式数据库后导出。");
  EXPECT_TRUE(dialog.requests.empty());
  EXPECT_EQ(run(dialog, R"({"filter":{"kind":"all"}})").error().text, "poisoned lock: another task failed inside");
  EXPECT_TRUE(dialog.requests.empty());
}

TEST_F(DemoExport, NothingInRangeAnswersTheDemoTextWithoutADialog) {
  ScriptedDialog dialog(dir_ / "out.csv");
  EXPECT_EQ(run(dialog, R"({"filter":{"kind":"all"}})").error().text, texts::kExportEmpty);
  ASSERT_TRUE(generate_demo_dataset(*state_, ManualClock(std::chrono::sys_days(std::chrono::May / 10 / 2024))));
  // The data set ends on 2024-05-10, so these are a day past the end, a reversed range, text that
  // is no date and an id beyond the tenth device. All of them count as an empty result, not as
  // separate errors.
  for (const char* json : {R"({"filter":{"kind":"single","date":"2024-05-11"}})",
                           R"({"filter":{"kind":"range","from":"2024-05-10","to":"2024-05-08"}})",
                           R"({"filter":{"kind":"single","date":"May 9th"}})",
                           R"({"filter":{"kind":"all"},"deviceIds":["demo-device-11"]})"}) {
    EXPECT_EQ(run(dialog, json).error().text, texts::kExportEmpty) << json;
  }
  EXPECT_TRUE(dialog.requests.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.csv"));
}

TEST_F(DemoExport, HourlyExportOfTheGeneratedSetWithTheDemoDialog) {
  // 2024-05-10 08:00 in Shanghai: the data set covers 2024-05-08 to 2024-05-10.
  ASSERT_TRUE(generate_demo_dataset(*state_, ManualClock(std::chrono::sys_days(std::chrono::May / 10 / 2024))));
  ScriptedDialog dialog(dir_ / "demo.csv");
  // minLaps is above every count the data set reaches, so matching the reference file also shows
  // that it is ignored.
  auto answer = run(dialog, R"({"filter":{"kind":"range","from":"2024-05-09","to":"2024-05-09"},)"
                            R"("deviceIds":["demo-device-10","demo-device-01"],"mergeByHour":true,"minLaps":100000})");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (dir_ / "demo.csv").string());
  EXPECT_EQ(read_file(dir_ / "demo.csv"),
            read_file(std::filesystem::path(COLLECTOR_DEMO_DB_TESTDATA) / "demo-hourly-2024-05-09.csv"));
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(db::testing::describe(dialog.requests[0]), "导出演示库采集数据（明细） | kestrova-demo-export.csv | CSV: csv;");

  // A cancel is a success that holds no path, which lets callers tell it from a failure.
  ScriptedDialog cancel(std::nullopt);
  auto cancelled = run(cancel, R"({"filter":{"kind":"all"}})");
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  EXPECT_FALSE(cancelled->has_value());
}

}  // namespace
}  // namespace collector::demo_db
