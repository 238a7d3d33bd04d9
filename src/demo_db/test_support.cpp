/*
 * Builds the in-memory demo database state that tests start from, with the schema already applied;
 * failure to prepare it aborts the process.
 */
#include "demo_db/test_support.h"

#include <cstdio>
#include <cstdlib>

#include "demo_db/schema.h"

namespace collector::demo_db::testing {

std::unique_ptr<db::DemoDbState> memory_demo_state() {
  auto db = sql::Database::open_in_memory();
  if (!db || !ensure_demo_schema(*db)) {
    std::fprintf(stderr, "cannot prepare an in-memory demo database\n");
    std::abort();
  }
  return std::make_unique<db::DemoDbState>(std::move(*db));
}

}  // namespace collector::demo_db::testing
