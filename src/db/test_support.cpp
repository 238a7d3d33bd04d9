/*
 * Gives storage tests throwaway folders, databases, time zones and disk failures, plus text views
 * of stored data that a test can compare whole. Helpers that open or fill a database abort the
 * process on failure, while the readers turn a database error into text or an empty optional. The
 * full-disk part wraps SQLite's default file layer: opening a file pairs a wrapper with the
 * system's own file, calls pass through, and writes consult one process-wide flag. The zone and
 * disk helpers change process-wide state, so their objects must not overlap except by nesting
 * zones.
 */
#include "db/test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "db/schema.h"

namespace collector::db::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, and the counter separates objects
  // within one. A leftover folder of an earlier process with the same id is cleared below.
  path_ = std::filesystem::temp_directory_path() /
          ("collector-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error-code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

sql::Database open_or_die(const std::filesystem::path& path) {
  auto db = sql::Database::open(path.string());
  if (!db) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), db.error().text.c_str());
    std::abort();
  }
  return std::move(*db);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Copied into a string before setenv, which may invalidate getenv's pointer. An empty optional
  // means TZ was unset, a state the destructor restores by unsetting it, since an empty TZ is a
  // different setting.
  if (const char* tz = std::getenv("TZ")) saved_ = tz;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) setenv("TZ", saved_->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

std::string describe(const ports::SaveDialogRequest& request) {
  std::string out = request.title + " | " + request.proposed_name + " |";
  for (const auto& filter : request.filters) {
    out += " " + filter.name + ":";
    for (const auto& extension : filter.extensions) out += " " + extension;
    out += ";";
  }
  return out;
}

void exec_or_die(sql::Database& db, std::string_view sql) {
  if (auto done = db.exec(sql); !done) {
    std::fprintf(stderr, "fixture failed: %s\n%.*s\n", done.error().text.c_str(), static_cast<int>(sql.size()), sql.data());
    std::abort();
  }
}

std::unique_ptr<DbState> memory_live_state() {
  auto db = sql::Database::open_in_memory();
  if (!db || !ensure_schema(*db)) {
    std::fprintf(stderr, "cannot prepare an in-memory live database\n");
    std::abort();
  }
  return std::make_unique<DbState>(std::move(*db));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string rows(sql::Database& db, std::string_view query) {
  auto stmt = db.prepare(query);
  if (!stmt) return "error: " + stmt.error().text;
  std::string out;
  // A flag rather than a test for empty output, because a first row holding one empty text adds
  // nothing to out yet still needs the separator after it.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return "error: " + row.error().text;
    if (!*row) break;
    if (!first) out += "\n";
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) out += "|";
      const auto* text = sqlite3_column_text(stmt->handle(), i);
      out += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
  }
  return out;
}

std::optional<std::string> stored_profile_name(DbState& state, std::string_view device_id) {
  auto conn = state.conn.lock(LiveConnection::Use::kRead);
  if (!conn) return std::nullopt;
  auto stmt = (*conn)->prepare("SELECT name FROM pelmora_device_profiles WHERE device_id = ?1");
  if (!stmt || !stmt->bind(1, device_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto name = stmt->column_text(0);
  if (!name) return std::nullopt;
  return std::move(*name);
}

std::string schema_names(sql::Database& db, std::string_view type) {
  auto stmt = db.prepare(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = ?1 "
      "AND name NOT LIKE 'sqlite_%' ORDER BY name)");
  if (!stmt || !stmt->bind(1, type) || !*stmt->step()) return "error";
  auto names = stmt->column_optional_text(0);
  // The aggregate yields one row even when no name matches; its value is then NULL and becomes an
  // empty string.
  return names && *names ? **names : "";
}

void create_legacy_samples(sql::Database& db, std::string_view table, std::string_view profiles, LegacyColumns layout) {
  const std::string t(table);
  const char* name_column = layout == LegacyColumns::kNameAndRssi         ? "name TEXT, "
                            : layout == LegacyColumns::kCapitalNameAndRssi ? "Name TEXT, "
                                                                           : "";
  const std::string name_insert = layout == LegacyColumns::kRssiOnly ? "" : (layout == LegacyColumns::kNameAndRssi ? "name, " : "Name, ");
  auto must = [&](const std::string& sql) { exec_or_die(db, sql); };
  must("CREATE TABLE " + t + " (sample_id INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL, " + name_column +
       "incremental INTEGER NOT NULL, today_count INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0, "
       "speed REAL NOT NULL DEFAULT 0, rssi INTEGER, recorded_at TEXT NOT NULL)");
  const char* values[][2] = {
      {"3, 'AA', ", "'Alpha', 5, 5, 1, 2.5, -60, '2024-03-01 22:00:00'"},
      {"7, 'AA', ", "'Zeta', -3, 5, 0, -0.5, -61, '2024-03-01 22:01:00'"},
      {"9, 'BB', ", "'Bravo', 0, 0, 0, 0.0, -70, '2024-03-01 22:00:00'"},
      {"12, 'CC', ", "NULL, 2, 2, 1, 1.0, -50, '2024-03-01 22:00:00'"},
  };
  for (const auto& v : values) {
    std::string rest = v[1];
    // Cuts through the first comma, the end of the name: "'Alpha', 5, 5, ..." becomes "5, 5, ...".
    // This works while no sample name contains a comma followed by a space.
    if (layout == LegacyColumns::kRssiOnly) rest = rest.substr(rest.find(", ") + 2);
    must("INSERT INTO " + t + " (sample_id, device_id, " + name_insert +
         "incremental, today_count, synced, speed, rssi, recorded_at) VALUES (" + v[0] + rest + ")");
  }
  must("CREATE TABLE IF NOT EXISTS " + std::string(profiles) +
       " (device_id TEXT PRIMARY KEY, name TEXT NOT NULL, updated_at TEXT NOT NULL)");
  must("INSERT INTO " + std::string(profiles) + " VALUES ('AA', 'Kept Name', '2024-01-01 00:00:00')");
}

std::string legacy_samples_after_migration(bool clamped) {
  // The name and rssi columns are absent from these rows. Clamping turns sample 7's -3 and -0.5
  // into 0 and 0.0, leaving its today_count of 5 alone.
  return std::string("3|AA|5|5|1|2.5|2024-03-01 22:00:00\n") +
         (clamped ? "7|AA|0|5|0|0.0|2024-03-01 22:01:00\n" : "7|AA|-3|5|0|-0.5|2024-03-01 22:01:00\n") +
         "9|BB|0|0|0|0.0|2024-03-01 22:00:00\n"
         "12|CC|2|2|1|1.0|2024-03-01 22:00:00";
}

}  // namespace collector::db::testing

namespace collector::db::testing {
namespace {

std::atomic<bool> g_disk_full{false};
sqlite3_vfs* g_system_vfs = nullptr;
sqlite3_vfs g_fillable_vfs{};

// The system's file, placed right after ours in the space SQLite allocates.
struct FillableFile {
  // Must stay the first member: SQLite holds a pointer to this base, and the functions below cast
  // it back to the whole struct.
  sqlite3_file base;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<FillableFile*>(file)->real(); }
const sqlite3_io_methods& methods(sqlite3_file* file) { return *real(file)->pMethods; }

int fillable_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (g_disk_full.load()) {
    sqlite3_int64 size = 0;
    // With a file of 8192 bytes, 4096 bytes at offset 4096 still fit, while the same write at
    // offset 8192 is refused. A size that cannot be read counts as full.
    if (methods(file).xFileSize(real(file), &size) != SQLITE_OK || offset + amount > size) return SQLITE_FULL;
  }
  return methods(file).xWrite(real(file), data, amount, offset);
}

// Entries are matched by position with SQLite's struct. Version 3 announces the shared-memory and
// memory-mapping calls as present, so they are forwarded too.
const sqlite3_io_methods kFillableMethods = {
    3,
    [](sqlite3_file* f) {
      const int rc = methods(f).xClose(real(f));
      f->pMethods = nullptr;
      return rc;
    },
    [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return methods(f).xRead(real(f), d, n, o); },
    fillable_write,
    [](sqlite3_file* f, sqlite3_int64 size) { return methods(f).xTruncate(real(f), size); },
    [](sqlite3_file* f, int flags) { return methods(f).xSync(real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return methods(f).xFileSize(real(f), size); },
    [](sqlite3_file* f, int level) { return methods(f).xLock(real(f), level); },
    [](sqlite3_file* f, int level) { return methods(f).xUnlock(real(f), level); },
    [](sqlite3_file* f, int* out) { return methods(f).xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return methods(f).xFileControl(real(f), op, arg); },
    [](sqlite3_file* f) { return methods(f).xSectorSize(real(f)); },
    [](sqlite3_file* f) { return methods(f).xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return methods(f).xShmMap(real(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return methods(f).xShmLock(real(f), offset, n, flags); },
    [](sqlite3_file* f) { methods(f).xShmBarrier(real(f)); },
    [](sqlite3_file* f, int remove) { return methods(f).xShmUnmap(real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 offset, int n, void** out) { return methods(f).xFetch(real(f), offset, n, out); },
    [](sqlite3_file* f, sqlite3_int64 offset, void* p) { return methods(f).xUnfetch(real(f), offset, p); },
};

int fillable_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* mine = reinterpret_cast<FillableFile*>(file);
  mine->base.pMethods = nullptr;
  const int rc = g_system_vfs->xOpen(g_system_vfs, name, mine->real(), flags, out_flags);
  // SQLite may call xClose after a failed open if pMethods is set, so the wrapper gets its methods
  // exactly when the system's file has some to close.
  if (mine->real()->pMethods) mine->base.pMethods = &kFillableMethods;
  return rc;
}

}  // namespace

FillableDisk::FillableDisk() {
  g_system_vfs = sqlite3_vfs_find(nullptr);
  g_fillable_vfs = *g_system_vfs;
  // SQLite allocates szOsFile bytes per file, so this must cover the wrapper and the system's file
  // behind it; a smaller size would let the system's file overrun the allocation.
  g_fillable_vfs.szOsFile = static_cast<int>(sizeof(FillableFile)) + g_system_vfs->szOsFile;
  g_fillable_vfs.zName = "collector-fillable";
  g_fillable_vfs.pNext = nullptr;
  g_fillable_vfs.xOpen = fillable_open;
  sqlite3_vfs_register(&g_fillable_vfs, 1);
}

FillableDisk::~FillableDisk() {
  // Files still open through the wrapper can grow again from here; the globals outlive the object,
  // so pointers to them stay valid.
  g_disk_full.store(false);
  sqlite3_vfs_unregister(&g_fillable_vfs);
  sqlite3_vfs_register(g_system_vfs, 1);
}

void FillableDisk::set_full(bool full) { g_disk_full.store(full); }

}  // namespace collector::db::testing
