/*
 * Starts a whole shell over a temporary profile folder and checks what the setup hook leaves
 * behind: files, managed states, log lines and command answers. A test first puts the folder, the
 * disk or a key setting into some condition, then builds a shell and runs its setup once. It then
 * looks at the result through the state registry, through `testing::call`, or through a second
 * connection to the database file. Tests of the retry move a ManualClock instead of waiting. Fatal
 * outcomes run in a child process, since they end the process that meets them.
 */
#include "shell/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app_log/app_log.h"
#include "ble/states.h"
#include "db/schema.h"
#include "db/state.h"
#include "shell/shell.h"
#include "shell/test_support.h"

namespace collector::shell {
namespace {

using db::testing::read_file;
using testing::TempDir;

// Keeps the last title it was given. `start` takes a bare pointer to it, so it has to be declared
// before the shell that uses it.
class FakeWindow final : public MainWindow {
 public:
  void set_title(const std::string& text) override { title = text; }
  void destroy() override {}
  std::string title;
};

class SetupTest : public ::testing::Test {
 protected:
  // The log switch belongs to the process, not to a shell: a test that turns it off through its
  // `log_enabled` file would silence the tests after it. Hence it is turned on both before and
  // after each test.
  void SetUp() override { app_log::set_log_switch(true); }
  void TearDown() override { app_log::set_log_switch(true); }

  // The default `hooks` still fills the option, so Shell does not fall back on
  // product_setup_hooks() and both databases open without a schema step. Tests that need the real
  // tables pass product_setup_hooks() themselves. A clock inside `hooks` is held by pointer and
  // must outlive the returned shell.
  std::unique_ptr<Shell> start(SetupHooks hooks = {}, MainWindow* window = nullptr, ble::BleSettings ble = {}) {
    ShellOptions options;
    options.paths = paths();
    options.services.window = window;
    options.hooks = std::move(hooks);
    options.ble = std::move(ble);
    auto shell = Shell::build(std::move(options));
    shell->setup();
    return shell;
  }
  AppPaths paths() const { return testing::profile_paths(dir_.path()); }
  std::filesystem::path data() const { return *paths().app_data_dir; }
  std::filesystem::path logs() const { return *paths().local_data_dir / "logs"; }
  // Joins whatever files the folder holds, in no fixed order, so it depends on no file name.
  // Without the folder it answers an empty text, where directory_iterator would throw.
  std::string todays_log() const {
    std::string all;
    if (!std::filesystem::exists(logs())) return all;
    for (const auto& entry : std::filesystem::directory_iterator(logs())) all += read_file(entry.path());
    return all;
  }

  // Each test gets its own fixture object and so its own profile. The shells are locals of the
  // test bodies and end before this member does.
  TempDir dir_;
};

TEST_F(SetupTest, FreshProfileGetsItsFoldersFilesAndStates) {
  FakeWindow window;
  const auto shell = start({}, &window);
  EXPECT_EQ(window.title, "Pelmora Counter Collector v0.1.5");
  EXPECT_TRUE(std::filesystem::is_regular_file(data() / "collector.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(data() / "demo-collector.db"));
  // Setup does not write the switch file itself; with the file absent, logging stays on, as the
  // start line below shows.
  EXPECT_FALSE(std::filesystem::exists(data() / "log_enabled"));
  EXPECT_TRUE(todays_log().ends_with("] [INFO] application started v0.1.5\n")) << todays_log();

  const auto& app = *shell->app();
  const auto live = app.state<db::DbState>();
  const auto demo = app.state<db::DemoDbState>();
  ASSERT_TRUE(live && demo);
  // The two states have different types, so their addresses are compared as void pointers.
  EXPECT_NE(static_cast<void*>(live.get()), static_cast<void*>(demo.get()));
  // An in-memory database reports an empty file name, so these paths prove that neither database
  // fell back.
  EXPECT_EQ((*live->conn.lock())->file_name(), (data() / "collector.db").string());
  EXPECT_EQ((*demo->conn.lock())->file_name(), (data() / "demo-collector.db").string());
  EXPECT_TRUE(app.state<app_log::LogState>());
  EXPECT_EQ(app.state<app_log::LogState>()->dir, logs());
  EXPECT_TRUE(app.state<ble::ScanRunning>() && !app.state<ble::ScanRunning>()->is_set());
  EXPECT_TRUE(app.state<ble::DeviceRegistry>() && app.state<ble::AdapterState>() && app.state<ble::GattGate>() &&
              app.state<ble::PrewarmState>() && app.state<ble::MetricsStore>());
}

// No schema step is set here, so the refusal comes from opening the file, not from creating tables
// in it.
TEST_F(SetupTest, TextFileAsDatabaseIsLeftAloneAndTheFallbackIsReported) {
  std::filesystem::create_directories(data());
  const std::string text = "these are my notes, not a database\n";
  std::ofstream(data() / "collector.db") << text;

  ::testing::internal::CaptureStderr();
  const auto shell = start();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_file(data() / "collector.db"), text);
  // `lock` on the live state gives an error in place of the in-memory connection, so a caller
  // cannot store into a database that vanishes at exit.
  EXPECT_EQ(shell->app()->state<db::DbState>()->conn.lock().error().text,
            "数据未保存：数据库文件 collector.db 无法使用（file is not a database）");
  EXPECT_EQ(read_file(data() / "collector.db"), text) << "trying the file again leaves it alone too";
  EXPECT_NE(err.find("collector.db cannot be used (file is not a database)"), std::string::npos) << err;
  EXPECT_NE(todays_log().find("[INFO] collector.db cannot be used (file is not a database); nothing is stored until "
                              "it can be opened again, the history shows only where the file can still be read, and "
                              "a factory reset sets the file aside for a new one\n"),
            std::string::npos)
      << todays_log();
}

TEST_F(SetupTest, FailingSchemaStepFallsBackToMemoryWithTheSchemaAndTheFileIsTriedAgain) {
  // Counts the runs of the schema step across three connections: run 1 fails on the file, run 2
  // prepares the in-memory database, run 3 prepares the file when it is opened again.
  int schema_runs = 0;
  ManualClock clock;
  SetupHooks hooks;
  hooks.clock = &clock;
  hooks.ensure_schema = [&](sql::Database& db) -> Status {
    // Run 1 returns before creating anything, so the file has no table `t` yet and the plain
    // CREATE TABLE of run 3 does not collide with one.
    if (++schema_runs == 1) return fail("no such table: x");
    return db.exec("CREATE TABLE t(a)");
  };
  ::testing::internal::CaptureStderr();
  const auto shell = start(std::move(hooks));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(schema_runs, 2) << "the file's, then the in-memory database's";
  EXPECT_NE(err.find("(no such table: x)"), std::string::npos);
  // The cause has passed: the next try of the file opens it, with its schema.
  clock.advance(db::LiveConnection::kRetryEvery);
  // The lock itself triggers the due try of the file; no timer or command is involved.
  auto conn = shell->app()->state<db::DbState>()->conn.lock();
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ(schema_runs, 3);
  EXPECT_EQ((*conn)->file_name(), (data() / "collector.db").string());
  // Succeeds only if run 3 worked on this very connection's file, since `t` was never created
  // there before.
  EXPECT_TRUE((*conn)->exec("SELECT a FROM t"));
}

// A full disk at start, with samples stored since the last start: the check mark of those samples
// cannot be written, and that alone must not cost the run its file.
TEST_F(SetupTest, FullDiskAtStartKeepsTheFileWithItsHistory) {
  const Json row = Json::parse(
      R"({"samples":[{"deviceId":"AA","incremental":2,"todayCount":2,"synced":true,"speed":1,"recordedAt":"2024-03-01 10:00:00"}]})");
  db::testing::FillableDisk disk;
  {
    // The block ends the first shell, and with it its hold on the file, before the disk fills and
    // the second start begins.
    const auto first = start(product_setup_hooks());
    ASSERT_TRUE(testing::call(*first, "append_device_samples", row));
  }
  disk.set_full(true);
  const auto shell = start(product_setup_hooks());
  const auto rows = testing::call(*shell, "get_device_table_rows");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_EQ(testing::call(*shell, "append_device_samples", row).error().text, "database or disk is full");
  disk.set_full(false);
  EXPECT_TRUE(testing::call(*shell, "append_device_samples", row));
  auto file = db::testing::open_or_die(data() / "collector.db");
  // One row from the first run, none from the refused call, one after there is room again: 1 + 0 +
  // 1 = 2.
  EXPECT_EQ(db::testing::rows(file, "SELECT count(*) FROM pelmora_device_samples"), "2");
}

// A fresh profile on a full disk: no table can be created, so an in-memory database stands in.
// No command may then look as if it stored or read anything, and once there is room again the
// next command goes back to the file.
TEST_F(SetupTest, StandInAnswersErrorsUntilTheFileOpensAndThenStoresThere) {
  const Json row = Json::parse(
      R"({"samples":[{"deviceId":"AA","incremental":2,"todayCount":2,"synced":true,"speed":1,"recordedAt":"2024-03-01 10:00:00"}]})");
  db::testing::FillableDisk disk;
  disk.set_full(true);
  ManualClock clock;
  // The real schema step is needed here, because its table creation is what fails on the full
  // disk. Only the clock is replaced.
  SetupHooks hooks = product_setup_hooks();
  hooks.clock = &clock;
  ::testing::internal::CaptureStderr();
  const auto shell = start(std::move(hooks));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("collector.db cannot be used (database or disk is full)"),
            std::string::npos);
  // The shared cause; the cases put a different prefix before it for writes and for reads.
  const std::string why = "数据库文件 collector.db 无法使用（database or disk is full）";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"append_device_samples", row, "数据未保存：" + why},
      {"hide_device_from_list", Json{{"deviceId", "AA"}}, "数据未保存：" + why},
      {"clear_all_devices", Json::object(), "数据未保存：" + why},
      {"get_device_table_rows", Json::object(), "无法读取数据：" + why},
      {"list_sample_devices", Json::object(), "无法读取数据：" + why},
      {"get_live_chart_series", Json::object(), "无法读取数据：" + why},
  };
  for (const auto& c : cases) {
    const auto answer = testing::call(*shell, c.command, c.args);
    // An answer that wrongly succeeds is compared by its JSON, so the failure message shows what
    // the command claimed.
    EXPECT_EQ(answer ? answer->dump() : answer.error().text, c.error) << c.command;
  }
  disk.set_full(false);
  // Room on the disk alone changes nothing; the file is tried again only once this interval has
  // passed.
  clock.advance(db::LiveConnection::kRetryEvery);
  const auto stored = testing::call(*shell, "append_device_samples", row);
  EXPECT_TRUE(stored) << stored.error().text;
  // One device, not more: the calls refused above were not queued for later.
  EXPECT_EQ(testing::call(*shell, "list_sample_devices")->size(), 1u);
  auto file = db::testing::open_or_die(data() / "collector.db");
  EXPECT_EQ(db::testing::rows(file, "SELECT device_id FROM pelmora_device_samples"), "AA");
}

// collector.db in each state that keeps it from being used at start, and what the page's commands
// answer over it: writes say that nothing is stored and why, reads show what the file holds where
// it can be read, the start-up rebuild check never holds the page, and the factory reset is the
// way out (a file that is no database is set aside; a busy or full one is kept). Each state that
// passes is noticed at the next try of the file, never between tries. (A read-only file, folder
// and disk: tests/storage_invoke, which runs the commands as a user the file system refuses.)
TEST_F(SetupTest, EachUnusableStateOfTheFileAnswersEveryCommand) {
  const Json row = Json::parse(
      R"({"samples":[{"deviceId":"AA","incremental":2,"todayCount":2,"synced":true,"speed":1,"recordedAt":"2024-03-01 10:00:00"}]})");
  const std::filesystem::path file = data() / "collector.db";
  const std::string notes = "these are my notes, not a database\n";
  db::testing::FillableDisk disk;
  // Declared outside the loop because `make` takes the lock, the whole start runs under it, and
  // `pass` releases it.
  std::optional<sql::Database> holder;  // another program's write lock
  auto not_stored = [](std::string cause) { return "数据未保存：数据库文件 collector.db 无法使用（" + cause + "）"; };
  auto cannot_read = [](std::string cause) { return "无法读取数据：数据库文件 collector.db 无法使用（" + cause + "）"; };
  const std::string nothing_due = R"({"initialized":false,"shouldRun":false})";
  struct State {
    const char* name;
    std::function<void()> make;  // before the start
    // The expected answers to the commands, in the order they are called below. A leading "~" asks
    // for the rest as a substring; otherwise the whole answer must match.
    std::string check, table, append, clear, reset;
    std::function<void()> pass;  // the cause goes away by itself; none: only the reset helps
  };
  const State states[] = {
      {"text file", [&] { std::ofstream(file) << notes; }, nothing_due, cannot_read("file is not a database"),
       not_stored("file is not a database"), not_stored("file is not a database"), "null", {}},
      {"directory", [&] { std::filesystem::create_directories(file / "inside"); }, nothing_due,
       cannot_read("unable to open database file"), not_stored("unable to open database file"),
       not_stored("unable to open database file"), "null", {}},
      {"write lock held, then released",
       [&] {
         // This connection closes at the end of the lambda, leaving a complete database with one
         // committed row for the start to find.
         auto db = db::testing::open_or_die(file);
         ASSERT_TRUE(db::ensure_schema(db));
         db::testing::exec_or_die(db, "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, "
                                      "recorded_at) VALUES ('ZZ', 1, 1, '2024-03-01 09:00:00')");
         holder = db::testing::open_or_die(file);
         // BEGIN IMMEDIATE takes the write lock while other connections can still read the last
         // committed data, so device ZZ stays visible. The DELETE is never committed: closing
         // `holder` rolls it back.
         db::testing::exec_or_die(*holder, "BEGIN IMMEDIATE; DELETE FROM pelmora_app_meta");
       },
       nothing_due, "~\"id\":\"ZZ\"", not_stored("database is locked"), not_stored("database is locked"),
       not_stored("database is locked"), [&] { holder.reset(); }},
      {"full disk on a fresh profile, then room again", [&] { disk.set_full(true); }, nothing_due,
       cannot_read("database or disk is full"), not_stored("database or disk is full"),
       not_stored("database or disk is full"), not_stored("database or disk is full"), [&] { disk.set_full(false); }},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    // Clears what the previous state left, including files set aside, which would upset the count
    // further down.
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    state.make();
    ManualClock clock;
    SetupHooks hooks = product_setup_hooks();
    hooks.clock = &clock;
    ::testing::internal::CaptureStderr();
    const auto shell = start(std::move(hooks));
    (void)::testing::internal::GetCapturedStderr();
    // Folds value and error into one text, so success without a result reads "null" and a refusal
    // reads as its message.
    auto answer = [&](const char* command, const Json& args = Json::object()) {
      const auto result = testing::call(*shell, command, args);
      return result ? result->dump() : result.error().text;
    };
    auto expect = [&](const char* command, const std::string& expected, const Json& args = Json::object()) {
      const std::string got = answer(command, args);
      if (expected.starts_with("~")) {
        EXPECT_NE(got.find(expected.substr(1)), std::string::npos) << command << ": " << got;
      } else {
        EXPECT_EQ(got, expected) << command;
      }
    };
    expect("motion_backfill_check_needed", state.check);
    expect("get_device_table_rows", state.table);
    expect("append_device_samples", state.append, row);
    expect("clear_all_devices", state.clear);
    // The reset comes last because it alone changes the situation: for the text file and the
    // directory it succeeds, and any call after it meets a new database.
    expect("factory_reset_application", state.reset);
    auto set_aside = [&] {
      std::vector<std::filesystem::path> aside;
      for (const auto& entry : std::filesystem::directory_iterator(data())) {
        if (entry.path().filename().string().starts_with("collector.db.unusable-")) aside.push_back(entry.path());
      }
      return aside;
    };
    if (state.pass) {
      state.pass();
      // The cause is gone but the clock has not moved, so the old error must still be given.
      expect("append_device_samples", state.append, row);  // between two tries of the file
      clock.advance(db::LiveConnection::kRetryEvery);
      expect("append_device_samples", "null", row);
      expect("get_device_table_rows", "~\"id\":\"AA\"");
      // A file that was only locked or full must keep its name, even though a reset was asked for
      // and refused.
      EXPECT_TRUE(set_aside().empty());
    } else {
      // The reset set the file aside, as it was, and the run stores in a new, empty one.
      const auto aside = set_aside();
      // Exactly one entry: the single reset moved the file once, and later calls moved nothing.
      ASSERT_EQ(aside.size(), 1u);
      if (std::filesystem::is_directory(aside[0])) {
        EXPECT_TRUE(std::filesystem::is_directory(aside[0] / "inside"));
      } else {
        EXPECT_EQ(read_file(aside[0]), notes);
      }
      expect("motion_backfill_check_needed", R"({"initialized":true,"shouldRun":false})");
      expect("get_device_table_rows", "[]");
      expect("append_device_samples", "null", row);
    }
    // Read through a separate connection, to see what is in the file itself. Each state made
    // several append calls but only the last succeeded, so AA appears once; ZZ comes first where
    // it was stored before the start, which also shows that the refused clear removed nothing.
    auto stored = db::testing::open_or_die(file);
    EXPECT_EQ(db::testing::rows(stored, "SELECT group_concat(device_id) FROM "
                                        "(SELECT device_id FROM pelmora_device_samples ORDER BY sample_id)"),
              std::string_view(state.name).starts_with("write lock") ? "ZZ,AA" : "AA");
  }
}

TEST_F(SetupTest, DemoFileThatIsNoDatabaseIsLeftAloneAndTheFallbackIsReported) {
  std::filesystem::create_directories(data());
  std::ofstream(data() / "demo-collector.db") << "plain text";
  int demo_schema_runs = 0;
  SetupHooks hooks;
  hooks.ensure_demo_schema = [&](sql::Database& db) -> Status {
    ++demo_schema_runs;
    return db.exec("CREATE TABLE demo_t(a)");
  };
  ::testing::internal::CaptureStderr();
  const auto shell = start(std::move(hooks));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(data() / "demo-collector.db"), "plain text");
  // The file was turned down before its schema step could run.
  EXPECT_EQ(demo_schema_runs, 1);  // only on the in-memory database
  auto conn = shell->app()->state<db::DemoDbState>()->conn.lock();
  // Unlike the live state, the demo state hands out its in-memory connection, and commands can go
  // on using it.
  EXPECT_EQ((*conn)->file_name(), "");
  EXPECT_TRUE((*conn)->exec("SELECT a FROM demo_t"));
  EXPECT_NE(err.find("demo-collector.db cannot be used (file is not a database)"), std::string::npos) << err;
  EXPECT_NE(todays_log().find("[INFO] demo-collector.db cannot be used (file is not a database); the demo database "
                              "runs in memory and its data will be lost at exit\n"),
            std::string::npos)
      << todays_log();
}

TEST_F(SetupTest, SwitchFileHoldingZeroSuppressesTheStartLine) {
  std::filesystem::create_directories(data());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // start reads it.
  std::ofstream(data() / "log_enabled") << "0";
  const auto shell = start();
  EXPECT_FALSE(app_log::log_enabled());
  // With the switch off, not even the log folder is created.
  EXPECT_FALSE(std::filesystem::exists(logs()));
}

TEST_F(SetupTest, StatesManagedBeforeSetupAreKept) {
  ShellOptions options;
  options.paths = paths();
  auto shell = Shell::build(std::move(options));
  auto mine = std::make_shared<db::DemoDbState>(std::move(*sql::Database::open_in_memory()));
  // This must happen between build and setup, which is why `start` is not used. The registry keeps
  // the first value of a type, so the one setup offers later is dropped.
  shell->app()->states().manage(mine);
  shell->setup();
  EXPECT_EQ(shell->app()->state<db::DemoDbState>(), mine);
}

TEST_F(SetupTest, BleLinkRunsOnTheChosenBackendWithTheKeyOfTheFolder) {
  const std::string folder_key = "00112233445566778899aabbccddeeff";
  std::filesystem::create_directories(data());
  // The line feed at the end checks that a key file saved by a text editor is accepted.
  std::ofstream(data() / "adv_key") << folder_key << "\n";
  ble::BleSettings sim;
  sim.backend = ble::central::BleBackend::kSim;
  const auto shell = start({}, nullptr, sim);
  const auto link = shell->app()->state<ble::BleLink>();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->key, *ble::AdvertisementKey::from_hex(folder_key));
  EXPECT_EQ(testing::call(*shell, "ble_check_adapter"), Json(nullptr)) << "the simulated world has one adapter";

  // The default backend, on a system bus that cannot be reached (never the machine's own).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/collector-test-bus", 1);
  // Setup has to succeed without a reachable bus; the missing adapter shows only in the answer to
  // a command.
  const auto bluez = start();
  EXPECT_EQ(bluez->app()->state<ble::BleLink>()->key, *ble::AdvertisementKey::from_hex(folder_key));
  EXPECT_EQ(testing::call(*bluez, "ble_check_adapter").error().text,
            "未检测到蓝牙适配器。请确认电脑内置或外接了蓝牙硬件，并已在系统设置中开启蓝牙。");
  // The variable belongs to the process and would otherwise reach later tests.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(SetupTest, MalformedKeySettingIsFatalWithoutRepeatingIt) {
  // Has the right length, 30 hexadecimal digits plus "ZZ" making 32, so it is refused for its
  // characters alone. The message must repeat neither its start nor its end.
  const std::string typo = "00112233445566778899aabbccddeeZZ";
  ble::BleSettings settings;
  settings.key_env = typo;
  EXPECT_EXIT(start({}, nullptr, settings), ::testing::ExitedWithCode(101),
              ::testing::AllOf(::testing::HasSubstr("COLLECTOR_ADV_KEY must be 32 hexadecimal digits"),
                               ::testing::Not(::testing::HasSubstr("00112233")),
                               ::testing::Not(::testing::HasSubstr("ZZ"))));

  // The same text from the key file takes another path with its own message. The call accepts a
  // folder that already exists.
  std::filesystem::create_directories(data());
  std::ofstream(data() / "adv_key") << typo;
  EXPECT_EXIT(start(), ::testing::ExitedWithCode(101),
              ::testing::AllOf(::testing::HasSubstr("must hold 32 hexadecimal digits"),
                               ::testing::Not(::testing::HasSubstr("00112233"))));
}

// Uses no fixture, so the paths stay at their defaults and there is no folder for the log.
TEST(Setup, NoFoldersAtAllIsFatal) {
  EXPECT_EXIT(
      {
        ShellOptions options;
        auto shell = Shell::build(std::move(options));
        shell->setup();
      },
      ::testing::ExitedWithCode(101), "cannot resolve the application log directory");
}

}  // namespace
}  // namespace collector::shell
