#include "db/state.h"

#include "db/texts.h"

namespace collector::db {

Result<LiveConnection::Guard> LiveConnection::lock(Use use) {
  auto guard = COLLECTOR_TRY(mutex_.lock());
  if (!stand_in_) return guard;
  if (stand_in_->reopen) {
    if (auto file = stand_in_->reopen()) {
      *guard = std::move(*file);  // closes the in-memory database, which holds nothing of value
      stand_in_.reset();
      return guard;
    } else {
      stand_in_->reason = std::move(file).error().text;
    }
  }
  return fail((use == Use::kWrite ? texts::not_stored : texts::cannot_read)(stand_in_->reason));
}

std::optional<LiveConnection::Guard> LiveConnection::try_lock() {
  auto guard = mutex_.try_lock();
  if (guard && stand_in_) return std::nullopt;
  return guard;
}

}  // namespace collector::db
