#pragma once
// A thin RAII layer over the SQLite C API. Errors come back as SQLite's own message, which is what
// the page shows; the layer adds its own text only for a NULL or wrongly typed column, and gives
// the system's error in place of SQLite's bare "disk I/O error".

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace collector::sql {

class Statement;

class Database {
 public:
  // Read-write, creating a missing file, URI names accepted, no SQLite-internal mutex (our own
  // mutex serialises each connection); extended result codes; 5 s busy time-out; no PRAGMA.
  static constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static_assert(kOpenFlags == 0x8046);

  static Result<Database> open(const std::string& path);
  static Result<Database> open_in_memory() { return open(":memory:"); }
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};
  // The same, read-only and never creating the file.
  static constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static Result<Database> open_read_only(const std::string& path);

  Database() = default;
  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  ~Database();

  bool is_open() const { return db_ != nullptr; }
  // How long a statement waits for another connection's lock before it fails as busy.
  void set_busy_timeout(std::chrono::milliseconds timeout);
  sqlite3* handle() const { return db_; }

  // Runs one or more statements without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::string error_text() const;
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  // The file name of the main database, empty for an in-memory one.
  std::string file_name() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::nullptr_t);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds each argument to ?1, ?2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, for statements that return no rows.
  Status run();
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
  bool column_is_null(int index) const { return column_type(index) == SQLITE_NULL; }
  std::string column_name(int index) const;

  // Strict getters: the stored type must match (a real accepts an integer too); NULL is an error.
  Result<std::int64_t> column_int64(int index) const;
  Result<double> column_double(int index) const;
  Result<std::string> column_text(int index) const;
  // The text without a copy, valid until the next step, reset or column call on this statement.
  Result<std::string_view> column_text_view(int index) const;
  // The same, with NULL allowed.
  Result<std::optional<std::int64_t>> column_optional_int64(int index) const;
  Result<std::optional<std::string>> column_optional_text(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::string type_error(int index) const;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction (every transaction of ours writes); ROLLBACK (its own failure ignored) unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }
  Status commit();
  void rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

// A named SAVEPOINT: nests inside an open transaction, or acts as one when none is open. Rolled
// back (to the savepoint, then released) unless released; `name` must be a plain identifier.
class Savepoint {
 public:
  static Result<Savepoint> begin(Database& db, std::string name);
  Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint() { rollback(); }
  Status release();
  void rollback();

 private:
  Savepoint(Database* db, std::string name) : db_(db), name_(std::move(name)) {}
  Database* db_ = nullptr;
  std::string name_;
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// A blocking mutex over a value that remembers a holder's failure: when a holder's scope is left
// by an exception, or the holder says it failed, every later lock reports the lock as poisoned.
template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the lock poisoned: the holder failed in a way that may have left the value broken.
    void poison() { owner_->poisoned_ = true; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Blocks until the lock is free; fails with kPoisonedLockText when poisoned.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return fail(kPoisonedLockText);
    return Guard(this, std::move(lock));
  }
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return std::nullopt;
    return Guard(this, std::move(lock));
  }
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace collector::sql
