#pragma once
// Helpers for tests of the storage modules: a temporary folder and compact views of tables.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.h"
#include "db/state.h"
#include "ports/save_dialog.h"

namespace collector::db::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Opens (creating) a database file the way the application does; aborts the test program on failure.
sql::Database open_or_die(const std::filesystem::path& path);

// A live database state on a new in-memory database with the current schema.
std::unique_ptr<DbState> memory_live_state();

// The whole content of a file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every row of `query`, columns joined by "|" and rows by "\n"; NULL reads "NULL", reals use the
// shortest form SQLite prints. On an error the error text prefixed with "error: ".
std::string rows(sql::Database& db, std::string_view query);

// The stored profile name of `device_id`, waiting for the database; none when there is no
// profile, or on any error.
std::optional<std::string> stored_profile_name(DbState& state, std::string_view device_id);

// Names of the tables (or indexes, with type "index") of the schema, sorted, joined by ",";
// SQLite's own objects are left out.
std::string schema_names(sql::Database& db, std::string_view type);

// The motion events in the order they were written, without their times of writing.
inline constexpr const char* kEvents =
    "SELECT device_id, start_at, end_at, laps_sum, duration_sec, sample_count, closed, source "
    "FROM pelmora_motion_events ORDER BY event_id";

// Sets TZ for the life of the object and restores the previous zone after it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A dialog request in one line, "title | proposed name | filter: ext ext; ...", for comparing whole.
std::string describe(const ports::SaveDialogRequest& request);

// A save dialog that answers from a script (a path, or none for a cancel) and keeps every request.
class ScriptedDialog final : public ports::SaveDialog {
 public:
  explicit ScriptedDialog(std::optional<std::filesystem::path> answer = std::nullopt) : answer(std::move(answer)) {}
  std::optional<std::filesystem::path> choose_save_path(const ports::SaveDialogRequest& request) override {
    requests.push_back(request);
    return answer;
  }
  std::optional<std::filesystem::path> answer;
  std::vector<ports::SaveDialogRequest> requests;
};

// A disk that can be made full, for every SQLite connection opened while the object lives (it is
// the default VFS then, over the system's). While full, no file grows: a write past a file's end
// fails with SQLITE_FULL, as on a full disk, while pages already in a file can still be rewritten
// and every read works. One at a time.
class FillableDisk {
 public:
  FillableDisk();
  ~FillableDisk();
  FillableDisk(const FillableDisk&) = delete;
  FillableDisk& operator=(const FillableDisk&) = delete;
  void set_full(bool full);
};

// Runs `sql` (one or more statements); aborts the test program on failure. Fixtures write rows
// directly, the way any version of the application could have left them.
void exec_or_die(sql::Database& db, std::string_view sql);

// Layouts of samples tables written by earlier versions.
enum class LegacyColumns { kNameAndRssi, kRssiOnly, kCapitalNameAndRssi };

// Creates `table` in a legacy layout holding four samples (ids 3, 7, 9, 12; devices AA, AA, BB,
// CC; AA's second sample has incremental -3 and speed -0.5; CC's name is NULL), and a profile
// "Kept Name" for AA in `profiles` (created if missing).
void create_legacy_samples(sql::Database& db, std::string_view table, std::string_view profiles, LegacyColumns layout);

// The four legacy samples as `rows` prints "SELECT * FROM <table> ORDER BY sample_id" after the
// migration, with or without the clamping of negative values.
std::string legacy_samples_after_migration(bool clamped);

}  // namespace collector::db::testing
