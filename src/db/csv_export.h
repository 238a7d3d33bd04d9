#pragma once
// The CSV export of samples (row by row or merged per hour) and of motion events. The save dialog
// opens only for an export that has a row, and without the database lock; the text is then written
// under the lock straight into the temporary file beside the chosen file (a year of detail is
// hundreds of megabytes, so neither memory nor the temporary folder holds it), which replaces the
// chosen file whole, or not at all.
//
// The demo export is the trend export on the demo tables: it passes its own ExportSource and
// ExportDialog.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"
#include "db/export_args.h"
#include "db/state.h"
#include "ports/save_dialog.h"

namespace collector::db {

// Where an export reads and what it answers for an empty result.
struct ExportSource {
  std::string_view samples_table;  // our own constant names, never outside input
  std::string_view profiles_table;
  std::string_view events_table;       // empty: no motion events here; the caller refuses a motion export
  std::string_view empty_trend_text;   // no sample in the range and devices
  std::string_view empty_motion_text;  // no event in the range and devices
};

const ExportSource& live_export_source();

// Receives the CSV text piece by piece.
class CsvOut {
 public:
  virtual ~CsvOut() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Writes the export of `args` to `out`: the byte-order mark, the header and one line per row, lines
// joined by CR LF with none after the last. A cell that holds a comma, a double quote, CR or LF is
// written between double quotes, its own double quotes doubled; any other as it is. The header is written with the first row, so an empty
// result writes nothing and answers the source's empty text. Reads only; the caller holds the lock.
Status write_export_csv(sql::Database& db, const ExportSource& source, const ExportDevicesArgs& args, CsvOut& out);

// The save dialog of an export.
struct ExportDialog {
  std::string_view title;
  std::string_view trend_file_name;
  std::string_view motion_file_name;
};

const ExportDialog& live_export_dialog();

// Takes the lock of the database an export reads.
using LockConnection = std::function<Result<sql::PoisonableMutex<sql::Database>::Guard>()>;

// The export command's body on any database: checks under the lock (`lock`) that the export has a row
// (an empty result answers its text without a dialog), asks for the target without the lock, checks
// it (check_save_target, with `own_files` and the connection's own files: replacing a database the
// application still writes would unlink it under its connection), then writes the text under the
// lock and replaces the target whole. Answers the chosen path, none when the user cancelled. A
// failed write leaves the old file as it was and answers the system's text with its " (os error N)"
// suffix.
Result<std::optional<std::string>> export_csv_with_dialog(const LockConnection& lock,
                                                          const ExportSource& source, const ExportDialog& dialog_texts,
                                                          const ExportDevicesArgs& args, ports::SaveDialog& dialog,
                                                          std::span<const std::filesystem::path> own_files);

// `export_devices_save_as` on the live database.
Result<std::optional<std::string>> export_devices_save_as(DbState& state, const ExportDevicesArgs& args,
                                                          ports::SaveDialog& dialog,
                                                          std::span<const std::filesystem::path> own_files = {});

}  // namespace collector::db
