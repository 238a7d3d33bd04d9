#pragma once
// The two database states handed to the storage commands. Each holds one connection for the life
// of the process behind a mutex that remembers a holder's failure. They are distinct types on
// purpose: the managed-state registry finds states by type, and an alias would let the demo
// registration silently resolve to the live database.

#include <utility>

#include "common/sqlite.h"

namespace collector::db {

struct DbState {
  explicit DbState(sql::Database database) : conn(std::move(database)) {}
  sql::PoisonableMutex<sql::Database> conn;
};

struct DemoDbState {
  explicit DemoDbState(sql::Database database) : conn(std::move(database)) {}
  sql::PoisonableMutex<sql::Database> conn;
};

}  // namespace collector::db
