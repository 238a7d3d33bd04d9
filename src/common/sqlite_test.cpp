/*
 * Runs the SQLite layer and its mutex against real behaviour: in-memory databases where only SQL
 * matters, files in the temporary folder where a second connection or the operating system has to
 * take part. Error texts are compared word for word, because they reach the page unchanged.
 * Several tests turn on scope exit, where destructors roll back a transaction or savepoint or
 * poison a lock, so the inner braces are part of what is tested. File names carry the process id,
 * which keeps test processes running side by side off each other's databases.
 */
#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace collector::sql {
namespace {

TEST(Sqlite, PreparedStatementsAndStrictColumns) {
  auto db = Database::open_in_memory();
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL)"));
  auto insert = db->prepare("INSERT INTO t (name, n, r) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  // The quote and the SQL inside the name are stored as plain text, since a bound value is never
  // parsed as part of the statement.
  ASSERT_TRUE(insert->bind_all(std::string("a'; DROP TABLE t; --"), std::int64_t{5}, 1.5));
  ASSERT_TRUE(insert->run());
  // SQLite refuses new bindings on a statement that has been stepped until it is reset.
  insert->reset();
  ASSERT_TRUE(insert->bind_all(nullptr, nullptr, std::int64_t{2}));
  ASSERT_TRUE(insert->run());

  auto select = db->prepare("SELECT name, n, r FROM t ORDER BY id");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->column_text(0), "a'; DROP TABLE t; --");
  EXPECT_EQ(*select->column_int64(1), 5);
  EXPECT_DOUBLE_EQ(*select->column_double(2), 1.5);
  // The stored type decides: SQLITE_TEXT is 3, which picks "Text" from the table of type names.
  EXPECT_EQ(select->column_int64(0).error().text, "Invalid column type Text at index: 0, name: name");
  ASSERT_TRUE(*select->step());
  // The same NULL cell is an error for the strict getter and a successful, empty optional for the
  // one below.
  EXPECT_EQ(select->column_text(0).error().text, "Invalid column type Null at index: 0, name: name");
  EXPECT_FALSE(select->column_optional_text(0)->has_value());
  EXPECT_DOUBLE_EQ(*select->column_double(2), 2.0);  // an integer reads as a real
  EXPECT_FALSE(*select->step());
}

TEST(Sqlite, ErrorsAreSqliteMessages) {
  auto db = Database::open_in_memory();
  EXPECT_EQ(db->prepare("SELECT * FROM missing").error().text, "no such table: missing");
  EXPECT_EQ(db->exec("NOT SQL").error().text, "near \"NOT\": syntax error");
  // Opening creates a missing file but not a missing folder. This is no I/O error code, so
  // SQLite's own message is kept.
  auto bad = Database::open("/nonexistent-folder/x.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "unable to open database file");
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto db = Database::open_in_memory();
  ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)"));
  {
    // Never committed, so the destructor at the closing brace rolls row 1 back.
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto count = db->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*count->step());
  // Row 2 alone shows both halves: the first insert is gone, the committed one stayed.
  EXPECT_EQ(*count->column_text(0), "2");
}

// Another process writing: a transaction that reads before it writes would be refused at its
// first write without waiting (SQLite's guard against a deadlock); ours wait at their start.
TEST(Sqlite, TransactionWaitsOutAnotherWriter) {
  const auto path = std::filesystem::temp_directory_path() / ("sqlite-writers-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  {
    auto mine = Database::open(path.string());
    auto other = Database::open(path.string());
    ASSERT_TRUE(mine->exec("CREATE TABLE t (v INTEGER)"));
    // The other connection holds the write lock before the thread starts, so the transaction below
    // is sure to meet it unless the 200 ms have already passed.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)other->exec("COMMIT");
    });
    // COLLECTOR_TRY returns the error from the enclosing function, which a test body returning
    // void cannot do; hence a lambda with a Status.
    auto write = [&]() -> Status {
      auto tx = COLLECTOR_TRY(Transaction::begin(*mine));
      COLLECTOR_TRY_STATUS(mine->exec("SELECT count(*) FROM t"));
      COLLECTOR_TRY_STATUS(mine->exec("INSERT INTO t VALUES (2)"));
      return tx.commit();
    };
    const auto written = write();
    // Joined before any check that could leave the scope: destroying a thread that is still
    // joinable ends the process.
    writer.join();
    EXPECT_TRUE(written) << written.error().text;
    auto values = mine->prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(*values->step());
    EXPECT_EQ(*values->column_text(0), "1,2");
  }
  std::filesystem::remove(path);
}

// SQLite's "disk I/O error" alone names no cause; the system's error does, as for the other saves.
TEST(Sqlite, DiskErrorsGiveTheSystemsCause) {
  const auto path = std::filesystem::temp_directory_path() / ("sqlite-ioerr-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  auto db = Database::open(path.string());
  ASSERT_TRUE(db->exec("CREATE TABLE t (v BLOB)"));
  // Declared outside the block so that it is checked only after the size limit and the signal
  // handler are restored.
  Status written;
  {
    // A file-size limit just above what the file holds; past it a write fails with EFBIG.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
    // again afterwards.
    rlimit limit = old_limit;
    // Leaves 4096 bytes of growth, far too little for the 100000-byte blob. With SIGXFSZ ignored,
    // the write returns an error instead of killing the process.
    limit.rlim_cur = std::filesystem::file_size(path) + 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // No transaction is open, so the insert commits by itself and reaches the disk within this
    // call, while the limit holds.
    written = db->exec("INSERT INTO t VALUES (zeroblob(100000))");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "File too large (os error 27)");
  // Assigning an empty Database closes the connection before its files are deleted and the path is
  // reused for the pipe.
  db = Database();
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-journal");

  // A pipe where the database should be: opening it fails on the first read.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto pipe = Database::open(path.string());
  // Removed before the assertion, so that a failure leaves no pipe behind.
  std::filesystem::remove(path);
  ASSERT_FALSE(pipe);
  // A pipe has no position to seek to, hence ESPIPE, which is 29 on Linux.
  EXPECT_EQ(pipe.error().text, "Illegal seek (os error 29)");
}

TEST(Sqlite, SavepointNestsInsideATransaction) {
  auto db = Database::open_in_memory();
  ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)"));
  auto tx = Transaction::begin(*db);
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
  {
    auto sp = Savepoint::begin(*db, "inner");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)"));
  }  // rolled back to the savepoint only
  {
    // The name can be used again because the first savepoint's rollback also released it.
    auto sp = Savepoint::begin(*db, "inner");
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(sp->release());
  }
  ASSERT_TRUE(tx->commit());
  auto values = db->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*values->step());
  // Row 2 went with its savepoint; row 1, written before it in the same transaction, survived.
  EXPECT_EQ(*values->column_text(0), "1,3");
}

TEST(PoisonableMutex, AThrowingHolderPoisonsEveryLaterLock) {
  PoisonableMutex<int> m(0);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 1;
  }
  EXPECT_FALSE(m.poisoned());
  try {
    // While the exception unwinds, the guard's destructor sees one uncaught exception against the
    // zero it recorded when locking, and poisons the mutex.
    auto g = m.lock();
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  auto again = m.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "poisoned lock: another task failed inside");
  // The failed lock() above let go of the mutex on return, so it is the poison, not a holder, that
  // makes this come back empty.
  EXPECT_FALSE(m.try_lock());
}

TEST(PoisonableMutex, ExplicitPoisonAndCleanUnwindOutside) {
  PoisonableMutex<int> m(0);
  try {
    { auto g = m.lock(); }  // released before the exception
    // The guard is already gone, so this exception finds nothing to poison.
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(m.poisoned());
  { m.lock()->poison(); }
  // poison() sets the flag directly, with no exception in flight.
  EXPECT_TRUE(m.poisoned());
}

}  // namespace
}  // namespace collector::sql
