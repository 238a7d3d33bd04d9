#include "db/state.h"

#include "db/open_files.h"
#include "db/texts.h"

namespace collector::db {
namespace {

constexpr std::string_view kLiveTables =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('pelmora_device_profiles', "
    "'pelmora_device_samples', 'pelmora_device_list_hidden', 'pelmora_motion_events', 'pelmora_app_meta')";

// A read-only connection to the file, when it is a database that holds the live tables: the
// history stays in view while nothing can be written. Only a regular file is opened (a FIFO would
// block the read-only open until something writes to it).
std::optional<sql::Database> open_reader(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto db = sql::Database::open_read_only(file.string());
  if (!db) return std::nullopt;
  db->set_busy_timeout(LiveConnection::kRetryBusy);
  auto tables = db->prepare(kLiveTables);
  if (!tables) return std::nullopt;
  auto row = tables->step();
  if (!row || !*row) return std::nullopt;
  auto count = tables->column_int64(0);
  if (!count || *count != 5) return std::nullopt;
  return std::move(*db);
}

}  // namespace

LiveConnection::LiveConnection(sql::Database memory, StandIn stand_in)
    : mutex_(std::move(memory)), stand_in_(std::move(stand_in)) {
  // The start has just tried the file, with the full busy time-out.
  next_try_ = now() + kRetryEvery;
  if (stand_in_->file) {
    if (auto reader = open_reader(*stand_in_->file)) {
      auto guard = mutex_.lock();
      **guard = std::move(*reader);
      reads_file_ = true;
    }
  }
}

bool LiveConnection::retry_due() const { return now() >= next_try_; }

bool LiveConnection::try_file(Guard& guard) {
  next_try_ = now() + kRetryEvery;
  if (!stand_in_->reopen) return false;
  auto file = stand_in_->reopen(kRetryBusy);
  if (!file) {
    stand_in_->reason = std::move(file).error();
    // The file may have become readable meanwhile (the lock of a write that was under way at
    // start has gone, say); once read, the reader stays.
    if (!reads_file_ && stand_in_->file) {
      if (auto reader = open_reader(*stand_in_->file)) {
        *guard = std::move(*reader);
        reads_file_ = true;
      }
    }
    return false;
  }
  *guard = std::move(*file);  // closes what stood in, which holds nothing of value
  stand_in_.reset();
  reads_file_ = false;
  return true;
}

Result<LiveConnection::Guard> LiveConnection::lock(Use use) {
  auto guard = COLLECTOR_TRY(mutex_.lock());
  if (!stand_in_) return guard;
  if (retry_due() && try_file(guard)) return guard;
  if (use == Use::kRead && reads_file_) return guard;
  return fail((use == Use::kWrite ? texts::not_stored : texts::cannot_read)(stand_in_->reason.text));
}

Result<std::optional<LiveConnection::Guard>> LiveConnection::lock_if_writable() {
  auto guard = COLLECTOR_TRY(mutex_.lock());
  if (stand_in_ && !(retry_due() && try_file(guard))) return std::optional<Guard>();
  return std::optional<Guard>(std::move(guard));
}

Result<LiveConnection::Guard> LiveConnection::lock_for_reset() {
  auto guard = COLLECTOR_TRY(mutex_.lock());
  if (!stand_in_ || try_file(guard)) return guard;
  // Busy or full: the file may well hold the history and work again soon. Renaming it would also
  // not stop a program that has it open from writing on, and its next journal would appear
  // beside the new file under the old name.
  // Nothing there to set aside: what keeps the file from being made is not the file.
  std::error_code ec;
  if (stand_in_->reason.kind == ErrorKind::kDatabaseUnavailable || !stand_in_->file || !stand_in_->reopen ||
      !std::filesystem::exists(std::filesystem::symlink_status(*stand_in_->file, ec))) {
    return fail(texts::not_stored(stand_in_->reason.text));
  }
  // A reader keeps its file open across the rename; it goes once the new file is there.
  if (auto aside = set_aside_database(*stand_in_->file, *stand_in_->clock); !aside) {
    return fail(texts::not_set_aside(stand_in_->reason.text, aside.error().text));
  }
  auto fresh = stand_in_->reopen(sql::Database::kBusyTimeout);
  if (!fresh) {
    stand_in_->reason = std::move(fresh).error();
    if (reads_file_) {
      // The history moved with the file set aside, so it is no longer what the app shows.
      *guard = COLLECTOR_TRY(sql::Database::open_in_memory());
      reads_file_ = false;
    }
    return fail(texts::not_stored(stand_in_->reason.text));
  }
  *guard = std::move(*fresh);
  stand_in_.reset();
  return guard;
}

std::optional<LiveConnection::Guard> LiveConnection::try_lock() {
  auto guard = mutex_.try_lock();
  if (guard && stand_in_ && !reads_file_) return std::nullopt;
  return guard;
}

}  // namespace collector::db
