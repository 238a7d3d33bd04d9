#pragma once
// The two database states handed to the storage commands. Each holds one connection for the life
// of the process behind a mutex that remembers a holder's failure. They are distinct types on
// purpose: the managed-state registry finds states by type, and an alias would let the demo
// registration silently resolve to the live database.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace collector::db {

// Why the live database is not on its file, and how to reach the file again.
struct StandIn {
  Error reason;
  // The file; none when the application data folder cannot be resolved (nothing to go back to).
  std::optional<std::filesystem::path> file;
  // Opens the file read-write with its schema, with `busy` as SQLite's busy time-out meanwhile.
  std::function<Result<sql::Database>(std::chrono::milliseconds busy)> reopen;
  // Spaces the tries of the file.
  const Clock* clock = &system_clock();
};

// The live connection. Normally the file's, read-write. When the file could not be used at start
// something stands in for it: a read-only connection to the file where it can still be read (a
// read-only file, folder or disk, another program's write lock), else an in-memory database. What
// is written there would never reach the file, so while it stands in every write answers an error
// that says why; reads answer from the file where it is read, and the error elsewhere.
//
// The file is tried again at most every kRetryEvery, with a busy time-out of kRetryBusy: while
// another program holds it, a command answers within that instead of waiting out the full busy
// time-out, and the commands queued behind it are not held up. Between tries each answers at once.
// Once a try opens the file, the run stays on it.
class LiveConnection {
 public:
  using Guard = sql::PoisonableMutex<sql::Database>::Guard;
  // What the holder does, for the text of the error while the file cannot be used.
  enum class Use { kWrite, kRead };

  static constexpr std::chrono::milliseconds kRetryEvery{3000};
  static constexpr std::chrono::milliseconds kRetryBusy{250};

  explicit LiveConnection(sql::Database file) : mutex_(std::move(file)) {}
  // `memory` stands in unless the file can be read.
  LiveConnection(sql::Database memory, StandIn stand_in);

  // Blocks until the lock is free; fails with the poisoned-lock text, or while the file cannot be
  // used with texts::kNotStored (writes, and reads where the file cannot be read) or
  // texts::kCannotRead (reads) and the cause.
  Result<Guard> lock(Use use = Use::kWrite);
  // The lock for a holder that writes only when the file takes writes: none while it cannot be
  // used (after a try when one is due), the poisoned-lock text when poisoned.
  Result<std::optional<Guard>> lock_if_writable();
  // The lock for the factory reset, which must be a way out of a file that cannot be used. The
  // file is tried at once; when it still fails because of what it is (no database, a folder, a
  // file that cannot be written, a schema that fails on it) it is renamed aside, beside itself,
  // together with its side files, and a new, empty file is started, on which the run then goes
  // on. A file that is busy or on a full disk stays where it is, and the not-stored error says why.
  Result<Guard> lock_for_reset();
  // Never waits, so never tries the file: none while another holder has the lock, while it is
  // poisoned, and while nothing that can be read from stands in. For reads.
  std::optional<Guard> try_lock();
  bool poisoned() const { return mutex_.poisoned(); }

 private:
  // Tries the file once; true when the guarded connection is the file's from now on.
  bool try_file(Guard& guard);
  bool retry_due() const;
  std::chrono::steady_clock::time_point now() const { return stand_in_->clock->mono_now(); }

  sql::PoisonableMutex<sql::Database> mutex_;
  // All guarded by mutex_.
  std::optional<StandIn> stand_in_;
  bool reads_file_ = false;  // the stand-in is a read-only connection to the file
  std::chrono::steady_clock::time_point next_try_{};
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
