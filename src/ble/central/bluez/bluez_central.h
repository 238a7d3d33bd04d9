#pragma once
// The BLE central interface on BlueZ, the Linux Bluetooth daemon, over the system D-Bus (see
// bus.h for the threads). The system bus is found the way GLib finds it, so
// DBUS_SYSTEM_BUS_ADDRESS points the backend at another bus (the tests' fake daemon).
//
// Nothing is asked of the bus until the adapters are listed; a machine without a system bus or
// without the daemon lists no adapter, and says why through `empty_list_reason()`.

#include <memory>

#include "ble/central/central.h"

namespace collector::ble::central::bluez {

std::shared_ptr<Central> open_bluez_central();

}  // namespace collector::ble::central::bluez
