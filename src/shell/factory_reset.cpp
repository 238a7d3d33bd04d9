/*
 * Runs one drop-and-recreate routine over two databases, and reaches the demo one only if the live
 * one succeeded. The routine locks the connection through an overload chosen by the state's type,
 * begins a transaction, runs the drops, rebuilds the schema with the function it is given and
 * commits.
 */
#include "shell/factory_reset.h"

#include <functional>
#include <string_view>

#include "db/schema.h"
#include "demo_db/schema.h"

namespace collector::shell {
namespace {

// ensure_schema does not build pelmora_devices again, so a reset removes that table for good.
constexpr std::string_view kDropLiveTables =
    "DROP TABLE IF EXISTS pelmora_device_samples;"
    "DROP TABLE IF EXISTS pelmora_device_profiles;"
    "DROP TABLE IF EXISTS pelmora_device_list_hidden;"
    "DROP TABLE IF EXISTS pelmora_motion_events;"
    "DROP TABLE IF EXISTS pelmora_app_meta;"
    "DROP TABLE IF EXISTS pelmora_devices;";

constexpr std::string_view kDropDemoTables =
    "DROP TABLE IF EXISTS demo_device_samples;"
    "DROP TABLE IF EXISTS demo_device_profiles;";

// The live database's lock sets a file that cannot be used aside for a new one.
Result<db::LiveConnection::Guard> lock_for_reset(db::DbState& state) { return state.conn.lock_for_reset(); }
Result<sql::PoisonableMutex<sql::Database>::Guard> lock_for_reset(db::DemoDbState& state) { return state.conn.lock(); }

template <class State>
Status drop_and_recreate(State& state, std::string_view drops, const std::function<Status(sql::Database&)>& ensure) {
  auto conn = COLLECTOR_TRY(lock_for_reset(state));
  // Declared after conn, so on an early return tx is destroyed first, while the lock is still
  // held.
  auto tx = COLLECTOR_TRY(sql::Transaction::begin(*conn));
  COLLECTOR_TRY_STATUS(conn->exec(drops));
  COLLECTOR_TRY_STATUS(ensure(*conn));
  return tx.commit();
}

}  // namespace

Status factory_reset_application(db::DbState& live, db::DemoDbState& demo) {
  COLLECTOR_TRY_STATUS(drop_and_recreate(live, kDropLiveTables, db::ensure_schema));
  return drop_and_recreate(demo, kDropDemoTables, demo_db::ensure_demo_schema);
}

}  // namespace collector::shell
