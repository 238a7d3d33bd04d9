#include "common/sqlite.h"

#include <cerrno>

#include "common/atomic_file.h"

namespace collector::sql {

namespace {

// SQLite says only "disk I/O error" for every failed read, write or deletion; the system's error
// names the cause the user can act on (a file-size limit, a failing disk, a folder gone, a pipe in
// the database's place), as the other saves do. SQLite records it only for some failures (a failed
// commit is not one of them), so `call_errno` is errno as the failing call left it, cleared before
// the call: a failed write is the last system call that failed before SQLite gives up.
std::string failure_text(sqlite3* db, int call_errno = 0) {
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_FSTAT:
    case SQLITE_IOERR_DELETE:
    case SQLITE_IOERR_DELETE_NOENT:
      if (const int error_number = sqlite3_system_errno(db); error_number > 0) return os_error_text(error_number);
      if (call_errno > 0) return os_error_text(call_errno);
      break;
    default:
      break;
  }
  return sqlite3_errmsg(db);
}

// SQLite's result code decides the kind; the text stays the caller's.
Error sqlite_error(int rc, std::string text) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
      return {ErrorKind::kDatabaseUnavailable, std::move(text)};
    default:
      return {ErrorKind::kGeneral, std::move(text)};
  }
}

// Opens `path` with `flags` (kOpenFlags or their read-only form).
Result<sqlite3*> open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? failure_text(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(sqlite_error(rc, std::move(text)));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(Database::kBusyTimeout.count()));
  return db;
}

}  // namespace

Result<Database> Database::open(const std::string& path) { return Database(COLLECTOR_TRY(open_with(path, kOpenFlags))); }

Result<Database> Database::open_read_only(const std::string& path) {
  return Database(COLLECTOR_TRY(open_with(path, kReadOnlyFlags)));
}

void Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

std::string Database::error_text() const { return db_ ? failure_text(db_) : "database is not open"; }

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  errno = 0;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  const int call_errno = errno;
  if (rc == SQLITE_OK) return {};
  std::string error = (rc & 0xff) == SQLITE_IOERR ? failure_text(db_, call_errno) : message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(sqlite_error(rc, std::move(error)));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite_error(rc, error_text()));
  }
  return Statement(stmt);
}

std::string Database::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? name : "";
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }


namespace {
Status check_bind(int rc, const Statement& s) {
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE) return fail("Invalid parameter index");
  return fail(sqlite3_errmsg(sqlite3_db_handle(s.handle())));
}
}  // namespace

Status Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value), *this);
}
Status Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value), *this); }
Status Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), *this);
}
Status Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index), *this); }

Result<bool> Statement::step() {
  errno = 0;
  const int rc = sqlite3_step(stmt_);
  const int call_errno = errno;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(rc, failure_text(sqlite3_db_handle(stmt_), call_errno)));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

std::string Statement::type_error(int index) const {
  if (index < 0 || index >= column_count()) return "Invalid column index: " + std::to_string(index);
  static constexpr const char* kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const int type = column_type(index);
  return std::string("Invalid column type ") + kTypeNames[type] + " at index: " + std::to_string(index) +
         ", name: " + column_name(index);
}

Result<std::int64_t> Statement::column_int64(int index) const {
  if (index < 0 || index >= column_count() || column_type(index) != SQLITE_INTEGER) return fail(type_error(index));
  return sqlite3_column_int64(stmt_, index);
}

Result<double> Statement::column_double(int index) const {
  if (index < 0 || index >= column_count()) return fail(type_error(index));
  const int type = column_type(index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(index));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Statement::column_text(int index) const {
  auto view = column_text_view(index);
  if (!view) return fail(std::move(view).error());
  return std::string(*view);
}

Result<std::string_view> Statement::column_text_view(int index) const {
  if (index < 0 || index >= column_count() || column_type(index) != SQLITE_TEXT) return fail(type_error(index));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
  if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<std::int64_t>();
  auto v = column_int64(index);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (index >= 0 && index < column_count() && column_is_null(index)) return std::optional<std::string>();
  auto v = column_text(index);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<Transaction> Transaction::begin(Database& db) {
  // Immediate: the write lock is taken here, where a busy database is waited out for the busy
  // time-out. A deferred transaction that has read takes it only at its first write, and SQLite
  // refuses that upgrade at once while another connection writes, to avoid a deadlock.
  COLLECTOR_TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Status Transaction::commit() {
  if (!db_) return {};
  auto status = db_->exec("COMMIT");
  if (!status) return status;  // still open: the destructor rolls back
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!db_) return;
  // The failure that led here is the one the caller answers; a ROLLBACK that fails too (the
  // connection is gone) leaves SQLite to roll the transaction back when the connection closes.
  (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

Result<Savepoint> Savepoint::begin(Database& db, std::string name) {
  COLLECTOR_TRY_STATUS(db.exec("SAVEPOINT " + name));
  return Savepoint(&db, std::move(name));
}

Status Savepoint::release() {
  if (!db_) return {};
  auto status = db_->exec("RELEASE " + name_);
  if (!status) return status;  // still open: the destructor rolls back
  db_ = nullptr;
  return {};
}

void Savepoint::rollback() {
  if (!db_) return;
  // As for a transaction: the caller answers the failure that led here; should these fail too, the
  // enclosing transaction's own rollback undoes the savepoint's writes.
  (void)db_->exec("ROLLBACK TO " + name_);
  (void)db_->exec("RELEASE " + name_);
  db_ = nullptr;
}

}  // namespace collector::sql
