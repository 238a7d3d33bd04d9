#include "shell/setup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app_log/app_log.h"
#include "app_log/texts.h"
#include "ble/states.h"
#include "common/atomic_file.h"
#include "common/text.h"
#include "db/state.h"
#include "shell/paths.h"
#include "shell/texts.h"

namespace collector::shell {
namespace {

// Opening alone does not read the file; this first read tells a database from any other file.
Status probe(sql::Database& db) { return db.exec("SELECT count(*) FROM sqlite_master"); }

// Opens `file_name` in `folder` (created when missing) and checks that it is a database.
Result<sql::Database> open_database_file(const std::optional<std::filesystem::path>& folder,
                                         std::string_view file_name, std::chrono::milliseconds busy) {
  if (!folder) return fail("the application data folder cannot be resolved");
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const std::string path = (*folder / file_name).string();
  if (!is_valid_utf8(path) || path.find('\0') != std::string::npos) return fail("the database path is not valid text");
  auto db = sql::Database::open(path);
  if (!db) return fail(std::move(db).error());
  db->set_busy_timeout(busy);
  COLLECTOR_TRY_STATUS(probe(*db));
  return db;
}

struct FallbackTexts {
  std::string_view file_name;
  std::string_view fatal_open;    // the in-memory database cannot be opened
  std::string_view fatal_schema;  // nor get its schema
};

// The file database with its schema, waiting at most `busy` for another program's lock meanwhile.
Result<sql::Database> open_file_with_schema(const std::optional<std::filesystem::path>& app_data_dir,
                                            std::string_view file_name,
                                            const std::function<Status(sql::Database&)>& ensure_schema,
                                            std::chrono::milliseconds busy = sql::Database::kBusyTimeout) {
  auto file = COLLECTOR_TRY(open_database_file(app_data_dir, file_name, busy));
  if (ensure_schema) COLLECTOR_TRY_STATUS(ensure_schema(file));
  file.set_busy_timeout(sql::Database::kBusyTimeout);
  return file;
}

// The file database, or, when it cannot serve, an in-memory one and the reason.
Result<OpenedDatabase> open_with_fallback(const std::optional<std::filesystem::path>& app_data_dir,
                                          const std::function<Status(sql::Database&)>& ensure_schema,
                                          const FallbackTexts& texts) {
  auto file = open_file_with_schema(app_data_dir, texts.file_name, ensure_schema);
  if (file) return OpenedDatabase{std::move(*file), std::nullopt, {}, {}};
  // The file connection (if any) is closed by now; the file itself is left as it is.
  auto memory = sql::Database::open_in_memory();
  if (!memory) return fail(std::string(texts.fatal_open) + ": " + memory.error().text);
  if (ensure_schema) {
    if (auto schema = ensure_schema(*memory); !schema) return fail(std::string(texts.fatal_schema) + ": " + schema.error().text);
  }
  OpenedDatabase opened{std::move(*memory), std::move(file).error(), {}, {}};
  if (app_data_dir) {
    opened.file = *app_data_dir / texts.file_name;
    opened.reopen = [app_data_dir, file_name = std::string(texts.file_name), ensure_schema](std::chrono::milliseconds busy) {
      return open_file_with_schema(app_data_dir, file_name, ensure_schema, busy);
    };
  }
  return opened;
}

void write_stderr(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void fatal(std::string_view text) {
  write_stderr(std::string(text));
  // Worker threads may be running; leave without running destructors under them.
  std::_Exit(101);
}

Result<OpenedDatabase> open_live_database(const std::optional<std::filesystem::path>& app_data_dir,
                                          const std::function<Status(sql::Database&)>& ensure_schema) {
  return open_with_fallback(app_data_dir, ensure_schema,
                            {texts::kLiveDbFileName, texts::kFatalInMemoryOpen, texts::kFatalInMemorySchema});
}

Result<OpenedDatabase> open_demo_db(const std::optional<std::filesystem::path>& app_data_dir,
                                    const std::function<Status(sql::Database&)>& ensure_demo_schema) {
  return open_with_fallback(app_data_dir, ensure_demo_schema,
                            {texts::kDemoDbFileName, texts::kFatalDemoInMemoryOpen, texts::kFatalDemoSchemaInit});
}

void run_setup(App& app, const SetupHooks& hooks, const ble::BleSettings& ble) {
  const std::string version(package_version());

  if (MainWindow* window = app.main_window()) window->set_title(std::string(texts::kTitlePrefix) + version);

  const auto log_dir = log_dir_for(app.paths());
  if (!log_dir) fatal(texts::kFatalNoLogDir);
  auto log_state = std::make_shared<app_log::LogState>(*log_dir);
  app_log::load_log_enabled_flag(app_log::log_enabled_flag_path(app.paths().app_data_dir));
  app.states().manage(log_state);
  log_state = app.state<app_log::LogState>();  // the one managed, should one have been there first

  // Say where someone can find it that the data is not where it should be.
  auto report_fallback = [&](const std::string& text) {
    write_stderr(text);
    app_log::write_app_log_line(*log_state, app_log::texts::kLevelInfo, text);
  };

  auto live = open_live_database(app.paths().app_data_dir, hooks.ensure_schema);
  if (!live) fatal(live.error().text);
  if (live->fallback_reason) report_fallback(texts::live_db_in_memory(live->fallback_reason->text));
  if (live->fallback_reason) {
    db::StandIn stand_in{*live->fallback_reason, std::move(live->file), std::move(live->reopen)};
    if (hooks.clock) stand_in.clock = hooks.clock;
    app.states().manage(std::make_shared<db::DbState>(std::move(live->db), std::move(stand_in)));
  } else {
    app.states().manage(std::make_shared<db::DbState>(std::move(live->db)));
  }

  auto demo = open_demo_db(app.paths().app_data_dir, hooks.ensure_demo_schema);
  if (!demo) fatal(demo.error().text);
  if (demo->fallback_reason) report_fallback(texts::demo_db_in_memory(demo->fallback_reason->text));
  app.states().manage(std::make_shared<db::DemoDbState>(std::move(demo->db)));

  app.states().manage(std::make_shared<ble::AdapterState>());
  app.states().manage(std::make_shared<ble::GattGate>());
  app.states().manage(std::make_shared<ble::PrewarmState>());
  app.states().manage(std::make_shared<ble::MetricsStore>());
  auto link = ble::open_ble_link(ble, app.paths().app_data_dir, app.executor());
  if (!link) fatal(link.error().text);
  app.states().manage(std::move(*link));

  app_log::write_app_log_line(*log_state, app_log::texts::kLevelInfo, std::string(texts::kStartLinePrefix) + version);
}

}  // namespace collector::shell
