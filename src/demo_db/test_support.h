#pragma once
// Helpers for tests of the demo database commands.

#include <memory>

#include "db/state.h"

namespace collector::demo_db::testing {

// A demo database state on a new in-memory database with the demo schema.
std::unique_ptr<db::DemoDbState> memory_demo_state();

}  // namespace collector::demo_db::testing
