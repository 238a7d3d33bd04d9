#include "db/database_copy.h"

#include <filesystem>
#include <iterator>
#include <vector>

#include "common/atomic_file.h"
#include "common/text.h"
#include "db/open_files.h"
#include "db/texts.h"

namespace collector::db {
namespace {

// SQLite writes the copy through a rollback journal beside it.
constexpr std::string_view kCopySideFiles[] = {"-journal"};

ports::SaveDialogRequest copy_dialog_request() {
  ports::SaveDialogRequest request;
  request.title = texts::kCopyDialogTitle;
  request.filters.push_back({std::string(texts::kCopyFilterName),
                             {std::begin(texts::kCopyFilterExtensions), std::end(texts::kCopyFilterExtensions)}});
  request.proposed_name = texts::kCopyDefaultFileName;
  return request;
}

}  // namespace

Result<std::optional<std::string>> export_live_database_save_as(DbState& state, ports::SaveDialog& dialog,
                                                                std::span<const std::filesystem::path> own_files) {
  // The dialog comes first, without the lock, so the BLE tasks keep the database while it is open.
  const std::optional<std::filesystem::path> chosen = dialog.choose_save_path(copy_dialog_request());
  if (!chosen || chosen->empty()) return std::optional<std::string>();

  auto conn = COLLECTOR_TRY(state.conn.lock(LiveConnection::Use::kRead));
  std::vector<std::filesystem::path> protected_files(own_files.begin(), own_files.end());
  const auto open = database_files(conn->file_name());
  protected_files.insert(protected_files.end(), open.begin(), open.end());
  const auto target = COLLECTOR_TRY(check_save_target(*chosen, protected_files));
  COLLECTOR_TRY_STATUS(replace_file_with(target, [&](const std::filesystem::path& temporary) -> Status {
    COLLECTOR_TRY_STATUS(conn->exec("PRAGMA wal_checkpoint(FULL);"));
    // The path is bound, never spliced into the SQL; it is absolute, so never read as a URI.
    auto vacuum = COLLECTOR_TRY(conn->prepare("VACUUM INTO ?1"));
    COLLECTOR_TRY_STATUS(vacuum.bind(1, temporary.string()));
    return vacuum.run();
  }, kCopySideFiles));
  return std::optional<std::string>(repair_utf8(chosen->string()));
}

}  // namespace collector::db
