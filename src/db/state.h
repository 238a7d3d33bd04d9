#pragma once
// The two database states handed to the storage commands. Each holds one connection for the life
// of the process behind a mutex that remembers a holder's failure. They are distinct types on
// purpose: the managed-state registry finds states by type, and an alias would let the demo
// registration silently resolve to the live database.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "common/sqlite.h"

namespace collector::db {

// Why the live database is not on its file, and how to reach the file again.
struct StandIn {
  std::string reason;
  // Opens the file with its schema once more; none when there is no file to go back to (the
  // application data folder cannot be resolved).
  std::function<Result<sql::Database>()> reopen;
};

// The live connection. Normally the file's; when the file could not be used at start, an in-memory
// database stands in for it. Data written there would be lost at exit and reads of it would show
// an empty history, so while it stands in every lock answers an error that says why, after trying
// the file once more: a full disk or another program's lock passes, and the first lock after that
// goes back to the file for the rest of the run.
class LiveConnection {
 public:
  using Guard = sql::PoisonableMutex<sql::Database>::Guard;
  // What the holder does, for the text of the error while the file cannot be used.
  enum class Use { kWrite, kRead };

  explicit LiveConnection(sql::Database file) : mutex_(std::move(file)) {}
  LiveConnection(sql::Database memory, StandIn stand_in) : mutex_(std::move(memory)), stand_in_(std::move(stand_in)) {}

  // Blocks until the lock is free; fails with the poisoned-lock text, or while the file cannot be
  // used with texts::kNotStored (writes) or texts::kCannotRead (reads) and the cause.
  Result<Guard> lock(Use use = Use::kWrite);
  // Never waits, so never tries the file: none while another holder has the lock, while it is
  // poisoned, and while the in-memory database stands in.
  std::optional<Guard> try_lock();
  bool poisoned() const { return mutex_.poisoned(); }

 private:
  sql::PoisonableMutex<sql::Database> mutex_;
  std::optional<StandIn> stand_in_;  // guarded by mutex_
};

struct DbState {
  explicit DbState(sql::Database database) : conn(std::move(database)) {}
  DbState(sql::Database memory, StandIn stand_in) : conn(std::move(memory), std::move(stand_in)) {}
  LiveConnection conn;
};

struct DemoDbState {
  explicit DemoDbState(sql::Database database) : conn(std::move(database)) {}
  sql::PoisonableMutex<sql::Database> conn;
};

}  // namespace collector::db
