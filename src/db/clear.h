#pragma once
// Clearing the collected data of the live database.

#include <cstdint>

#include "common/result.h"
#include "db/state.h"

namespace collector::db {

// Deletes every sample, motion event and hidden-device entry in one transaction (all or nothing)
// and answers the number of deleted samples. Device names and application markers stay.
Result<std::uint32_t> clear_all_devices(DbState& state);

}  // namespace collector::db
