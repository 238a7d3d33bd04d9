/*
 * Runs a demo export by giving the shared CSV export two fixed bundles, one of table names and
 * texts and one of dialog strings, plus a callable that takes the demo lock.
 */
#include "demo_db/export.h"

#include "db/csv_export.h"
#include "demo_db/queries.h"
#include "demo_db/texts.h"

namespace collector::demo_db {
namespace {

const db::ExportSource& demo_export_source() {
  static const db::ExportSource source{kDemoTables.samples, kDemoTables.profiles, "", texts::kExportEmpty,
                                       texts::kMotionExportRefused};
  return source;
}

const db::ExportDialog& demo_export_dialog() {
  static const db::ExportDialog dialog{texts::kExportDialogTitle, texts::kExportFileName, texts::kExportFileName};
  return dialog;
}

}  // namespace

Result<std::optional<std::string>> demo_export_with_dialog(db::DemoDbState& state, const db::ExportDevicesArgs& args,
                                                           ports::SaveDialog& dialog,
                                                           std::span<const std::filesystem::path> own_files) {
  if (args.data_type == db::ExportDataType::kMotion) return fail(std::string(texts::kMotionExportRefused));
  // Wrapping the lock in a callable means nothing is locked on this line; a poisoned connection
  // shows up only when the export calls it.
  const db::LockConnection lock = [&] { return state.conn.lock(); };
  return db::export_csv_with_dialog(lock, demo_export_source(), demo_export_dialog(), args, dialog,
                                    own_files);
}

}  // namespace collector::demo_db
