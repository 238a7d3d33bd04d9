#pragma once
// The held device: the one device whose GATT connection the link keeps open after a successful
// command or initialisation (`AdapterState::held_device_id`), and its release before another
// device is worked on. The adapter state's lock is held only to read or change the record, never
// across a call into the backend; callers hold GattGate, which is always taken first.

#include <string_view>

#include "ble/central/central.h"
#include "ble/states.h"
#include "common/async.h"

namespace collector::ble {

// Disconnects the known peripheral of `device_id` when it reports itself connected. Every failure
// (listing, the connection query, the disconnect) is ignored.
awaitable<void> disconnect_previous_gatt(central::Adapter& adapter, std::string_view device_id);

// When another device than `device_id` is held: disconnects it, then clears the record if it
// still names that device (a record made meanwhile is left alone). Nothing for none or itself.
awaitable<void> release_held_gatt(AdapterState& state, central::Adapter& adapter, std::string_view device_id);

// Records `device_id` as the held device (after a successful exchange).
awaitable<void> hold_gatt_device(AdapterState& state, std::string_view device_id);

}  // namespace collector::ble
