#pragma once
// Factory reset: both databases back to their first, empty state. It sits in the shell, the one
// layer that knows both the live and the demo database.

#include "common/result.h"
#include "db/state.h"

namespace collector::shell {

// Drops every table of the live database and re-creates the schema, then does the same for the
// demo database. Each database's statements run in one transaction, so a failure leaves that
// database as it was instead of half dropped; the two locks are never held at once. A failure on
// the live side leaves the demo database untouched; one on the demo side keeps the live reset. A
// live file that cannot be used is set aside for a new, empty one (LiveConnection::lock_for_reset).
Status factory_reset_application(db::DbState& live, db::DemoDbState& demo);

}  // namespace collector::shell
