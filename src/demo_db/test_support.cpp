#include "demo_db/test_support.h"

#include <cstdio>
#include <cstdlib>

#include "demo_db/schema.h"

namespace collector::demo_db::testing {

std::unique_ptr<db::DemoDbState> memory_demo_state() {
  auto db = open_demo_db_in_memory();
  if (!db) {
    std::fprintf(stderr, "cannot prepare an in-memory demo database: %s\n", db.error().c_str());
    std::abort();
  }
  return std::make_unique<db::DemoDbState>(std::move(*db));
}

}  // namespace collector::demo_db::testing
