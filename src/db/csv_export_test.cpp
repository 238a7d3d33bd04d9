/*
 * Compares CSV exports with golden files and with short literal expectations, all on the rows of
 * kFixture. One fixture keeps them in memory and calls write_export_csv directly, so text, order
 * and filters are tested without any file. The other keeps them in a database file and runs the
 * whole command with a scripted dialog, which also shows when the dialog opens and what is left in
 * the folder. Arguments are JSON, as the command receives them. The connection lock must be free
 * before each export, so the tests lock only in temporaries that end with their statement.
 */
#include "db/csv_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/schema.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::exec_or_die;
using testing::read_file;
using testing::ScriptedDialog;
using testing::TempDir;

// Names with a comma, a double quote, none and an empty one; samples on the first and last second
// of 2024-05-01 and just outside it; closed and open events.
constexpr const char* kFixture =
    "INSERT INTO pelmora_device_profiles VALUES ('AA:01', 'Wheel, front', 'x'), ('BB:02', 'The \"fast\" one', 'x'),"
    "('DD:04', '', 'x');"
    "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, speed, recorded_at) VALUES "
    "('BB:02', 2, 40, 0.1, '2024-04-30 23:59:59'),"
    "('AA:01', 0, 0, 0.0, '2024-05-01 00:00:00'),"
    "('BB:02', 3, 3, 0.125, '2024-05-01 00:00:00'),"
    "('AA:01', 6, 6, 1.005, '2024-05-01 10:05:00'),"
    "('AA:01', 0, 6, 2, '2024-05-01 10:25:00'),"
    "('AA:01', 3, 9, 0.135, '2024-05-01 10:45:00'),"
    "('CC:03', 5, 5, 1e20, '2024-05-01 23:59:59'),"
    "('DD:04', 1, 1, 0.5, '2024-05-02 00:00:00');"
    "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, closed, created_at, "
    "updated_at) VALUES "
    "('BB:02', '2024-05-01 23:59:59', '2024-05-02 00:05:00', 15, 301, 1, 'x', 'x'),"
    "('AA:01', '2024-05-01 00:00:00', '2024-05-01 00:10:00', 20, 600, 1, 'x', 'x'),"
    "('DD:04', '2024-05-01 12:00:00', '2024-05-01 12:03:00', 14, 180, 1, 'x', 'x'),"
    "('CC:03', '2024-05-01 13:00:00', '2024-05-01 13:30:00', 99, 1800, 0, 'x', 'x'),"
    "('AA:01', '2024-05-02 00:00:00', '2024-05-02 00:01:00', 30, 60, 1, 'x', 'x');";

// The result is dereferenced unchecked, so the JSON must be readable as export arguments. A day
// such as "May 1st" still passes here and only matches no rows later.
ExportDevicesArgs args_of(const char* json) { return *JsonRead<ExportDevicesArgs>::read(Json::parse(json)); }

// Golden files are compared byte for byte, byte-order mark and CR LF included, so an editor or
// checkout that converts line ends breaks the tests.
std::string golden(const char* name) { return read_file(std::filesystem::path(COLLECTOR_DB_TESTDATA) / name); }

// Collects the pieces in memory and never fails, so an error from build comes from the export
// itself.
class StringOut final : public CsvOut {
 public:
  Status write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

class CsvExport : public ::testing::Test {
 protected:
  // The guard is a temporary and is released at the end of the statement; build can then take the
  // lock again.
  CsvExport() { exec_or_die(**state_->conn.lock(), kFixture); }

  // Holds the lock during the whole write, as write_export_csv requires of its caller. An empty
  // result comes back as the error holding the source's text.
  Result<std::string> build(const char* json) {
    auto conn = state_->conn.lock();
    StringOut out;
    COLLECTOR_TRY_STATUS(write_export_csv(**conn, live_export_source(), args_of(json), out));
    // A member of a local is not moved implicitly on return; without std::move the whole text
    // would be copied.
    return std::move(out.text);
  }
  // "device@time" for each line after the header (CSV cells unquoted), or the error text.
  std::string keys(const char* json) {
    auto text = build(json);
    if (!text) return text.error().text;
    // The start-time heading tells a motion export from a trend export, and the two keep device
    // and time in different columns.
    const bool motion = text->find("开始时间") != std::string::npos;
    std::string out;
    std::vector<std::string> cells{""};
    bool quoted = false;
    // Starts behind the header's CR LF. The last row has no line end, so the loop takes one step
    // past the text and supplies a CR that closes that row.
    for (std::size_t i = text->find("\r\n") + 2; i <= text->size(); ++i) {
      const char c = i < text->size() ? (*text)[i] : '\r';
      // A doubled quote inside a quoted cell stands for one: "The ""fast"" one" reads as The
      // "fast" one. This must be tested before the single quote, which would end the cell.
      if (quoted && c == '"' && i + 1 < text->size() && (*text)[i + 1] == '"') {
        cells.back() += c;
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == ',') {
        cells.emplace_back();
      } else if (!quoted && c == '\r') {
        // A trend row has the time in cell 0 and the device in cell 2, a motion row the device in
        // cell 1 and the start in cell 2. Both give the same form, such as AA:01@2024-05-01
        // 00:00:00.
        out += (out.empty() ? "" : " ") + (motion ? cells[1] + "@" + cells[2] : cells[2] + "@" + cells[0]);
        cells = {""};
        ++i;  // the LF
      } else {
        cells.back() += c;
      }
    }
    return out;
  }

  std::unique_ptr<DbState> state_ = testing::memory_live_state();
};

TEST_F(CsvExport, GoldenFiles) {
  EXPECT_EQ(*build(R"({"filter":{"kind":"single","date":"2024-05-01"}})"), golden("trend-detail-2024-05-01.csv"));
  // AA:01 has three samples between 10:05 and 10:45, so merging has rows to combine. The largest
  // count in the samples is 40; a threshold of 100 would leave nothing if it applied to trend
  // rows.
  EXPECT_EQ(*build(R"({"filter":{"kind":"all"},"mergeByHour":true,"minLaps":100})"), golden("trend-hourly-all.csv"));
  // That day has closed events of 14, 15 and 20 laps and an open one of 99, so 15 puts the
  // threshold exactly on one of them.
  EXPECT_EQ(*build(R"({"filter":{"kind":"range","from":"2024-05-01","to":"2024-05-01"},"dataType":"motion",)"
                   R"("minLaps":15,"mergeByHour":true})"),
            golden("motion-2024-05-01-min15.csv"));
}

TEST_F(CsvExport, BoundsDevicesAndThresholds) {
  const std::string no_samples =
      "导出范围内暂无明细记录。请先在采集开始后等待至少一个采样周期写入数据库（与左侧间隔一致）；所选日期必须与库中记录的日期匹配。";
  // Sorted by start across devices, whereas the fixture inserts BB:02 first. CC:03 is missing
  // because its event is open.
  const std::string every_closed_event =
      "AA:01@2024-05-01 00:00:00 DD:04@2024-05-01 12:00:00 BB:02@2024-05-01 23:59:59 AA:01@2024-05-02 00:00:00";
  // An id with a leading blank finds nothing, although BB:02 has a sample on 2024-04-30: ids are
  // matched as given. A reversed range and an unreadable day answer the same text as a range
  // without samples, not an error of their own.
  const struct {
    const char* json;
    std::string expected;
  } cases[] = {
      {R"({"filter":{"kind":"all"},"deviceIds":["DD:04","BB:02"]})",
       "BB:02@2024-04-30 23:59:59 BB:02@2024-05-01 00:00:00 DD:04@2024-05-02 00:00:00"},
      {R"({"filter":{"kind":"range","from":"2024-05-02","to":"2024-05-09"}})", "DD:04@2024-05-02 00:00:00"},
      {R"({"filter":{"kind":"single","date":"2024-04-30"},"deviceIds":[" BB:02"]})", no_samples},
      {R"({"filter":{"kind":"range","from":"2024-05-02","to":"2024-05-01"}})", no_samples},
      {R"({"filter":{"kind":"single","date":"May 1st"}})", no_samples},
      // Motion: open events never appear; a threshold of 0, below 0 or none counts every closed event.
      {R"({"filter":{"kind":"all"},"dataType":"motion"})", every_closed_event},
      {R"({"filter":{"kind":"all"},"dataType":"motion","minLaps":-3})", every_closed_event},
      {R"({"filter":{"kind":"all"},"dataType":"motion","minLaps":0,"deviceIds":[]})", every_closed_event},
      {R"({"filter":{"kind":"single","date":"2024-05-02"},"dataType":"motion","minLaps":31})",
       "导出范围内暂无运动统计事件。请调整日期/设备筛选后重试。"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.json), c.expected) << c.json;
}

TEST_F(CsvExport, QuotesOnlyTheCellsThatNeedIt) {
  const struct {
    std::string name;
    std::string cell;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\n", "\"lf\n\""},
      {"cr\r", "\"cr\r\""},
      {"设备 1", "设备 1"},
      {"'single'", "'single'"},
  };
  for (const auto& c : cases) {
    std::string literal;
    // Doubles single quotes for the SQL literal only; the stored name is c.name unchanged.
    for (const char ch : c.name) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
    exec_or_die(**state_->conn.lock(),
                "UPDATE pelmora_device_profiles SET name = '" + literal + "' WHERE device_id = 'AA:01'");
    const auto text = build(R"({"filter":{"kind":"single","date":"2024-05-01"},"deviceIds":["AA:01"]})");
    ASSERT_TRUE(text) << text.error().text;
    // The CR LF on both sides ties the match to a complete row. It works for the first row because
    // the header precedes it and AA:01 has three later samples that day.
    EXPECT_NE(text->find("\r\n2024-05-01 00:00:00," + c.cell + ",AA:01,0,0,0.00\r\n"), std::string::npos)
        << c.name << " in " << *text;
  }
}

// Sorted, because directory iteration has no fixed order. Hidden names are listed too, so a
// leftover temporary file would show.
std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The whole command on a database file, with a scripted dialog.
class CsvExportCommand : public ::testing::Test {
 protected:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed schema
  // aborts. The tables must exist before the fixture rows go in.
  CsvExportCommand() {
    auto db = testing::open_or_die(dir_ / "collector.db");
    if (!ensure_schema(db)) std::abort();
    exec_or_die(db, kFixture);
    state_ = std::make_unique<DbState>(std::move(db));
  }
  Result<std::optional<std::string>> run(ScriptedDialog& dialog, const char* json) {
    return export_devices_save_as(*state_, args_of(json), dialog);
  }

  // Declared before state_, so the connection is closed before the folder object is destroyed.
  TempDir dir_;
  std::unique_ptr<DbState> state_;
};

TEST_F(CsvExportCommand, WritesTheTextWhereTheUserChoseReplacingAnOldFileWhole) {
  const auto target = dir_ / "out.csv";
  {
    std::ofstream old(target);
    // Far longer than the few exported rows: writing over the file without replacing it would
    // leave a tail of x.
    old << std::string(100000, 'x');
  }
  ScriptedDialog dialog(target);
  auto answer = run(dialog, R"({"filter":{"kind":"single","date":"2024-05-01"}})");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, target.string());
  EXPECT_EQ(read_file(target), golden("trend-detail-2024-05-01.csv"));
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(testing::describe(dialog.requests[0]), "导出采集数据（明细） | kestrova-trend-export.csv | CSV: csv;");

  // Writes to the same target again; the data type alone changes the proposed name.
  ASSERT_TRUE(run(dialog, R"({"filter":{"kind":"all"},"dataType":"motion","minLaps":15})"));
  EXPECT_EQ(dialog.requests[1].proposed_name, "kestrova-motion-export.csv");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"collector.db", "out.csv"}));
}

TEST_F(CsvExportCommand, EmptyResultsCancelsAndFailuresLeaveNoFile) {
  ScriptedDialog cancel(std::nullopt);
  auto cancelled = run(cancel, R"({"filter":{"kind":"all"}})");
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  // Cancelling is a success without a path, not an error. The dialog was opened because the export
  // has rows.
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_EQ(cancel.requests.size(), 1u);

  ScriptedDialog dialog(dir_ / "never.csv");
  // The reversed range has no row, so its text is answered before the dialog would open.
  EXPECT_EQ(run(dialog, R"({"filter":{"kind":"range","from":"2024-05-09","to":"2024-05-01"}})").error().text,
            "导出范围内暂无明细记录。请先在采集开始后等待至少一个采样周期写入数据库（与左侧间隔一致）；所选日期必须与库中记录的日期匹配。");
  EXPECT_TRUE(dialog.requests.empty());

  ScriptedDialog missing_folder(dir_ / "missing" / "out.csv");
  EXPECT_EQ(run(missing_folder, R"({"filter":{"kind":"all"}})").error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));

  const std::string before = read_file(dir_ / "collector.db");
  // The extra "." makes the path differ as text from the connection's file name, so a plain string
  // comparison would let it through.
  ScriptedDialog onto_database(dir_ / "." / "collector.db");
  EXPECT_EQ(run(onto_database, R"({"filter":{"kind":"all"}})").error().text,
            "不能覆盖正在使用的数据库文件：" + (dir_ / "." / "collector.db").string());
  EXPECT_EQ(read_file(dir_ / "collector.db"), before);
  // This file does not exist and is not open here; being listed in own_files is enough for a
  // refusal.
  const std::filesystem::path demo = dir_ / "demo-collector.db";
  ScriptedDialog onto_other(demo);
  EXPECT_FALSE(export_devices_save_as(*state_, args_of(R"({"filter":{"kind":"all"}})"), onto_other,
                                      std::vector<std::filesystem::path>{demo}));

  // One check for all the attempts above: no target, folder or temporary file was left.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"collector.db"});

  // Comes last because the lock stays poisoned for the rest of this test. The check for rows takes
  // the lock first, so the error arrives before any dialog.
  state_->conn.lock()->poison();
  ScriptedDialog after_poison(dir_ / "x.csv");
  EXPECT_EQ(run(after_poison, R"({"filter":{"kind":"all"}})").error().text, "poisoned lock: another task failed inside");
  EXPECT_TRUE(after_poison.requests.empty());
}

}  // namespace
}  // namespace collector::db
