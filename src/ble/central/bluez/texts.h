#pragma once
// Every fixed text of the BlueZ backend, written once. Texts that stand for a BlueZ answer use the
// daemon's own D-Bus error name and wording, so they read like the daemon's behind the link's
// fixed prefixes and are classified like them (bus.h: bus_error).

#include <string_view>

namespace collector::ble::central::bluez::texts {

inline constexpr std::string_view kBusName = "org.bluez";
// The daemon's answer to a request for what it already does (a discovery or a subscription).
inline constexpr std::string_view kInProgressName = "org.bluez.Error.InProgress";

// A call on a peripheral that the cache says is not connected (the daemon's words for it).
inline constexpr std::string_view kNotConnected = "org.bluez.Error.NotConnected: Not Connected";
// The link dropped while a call waited for it (the kernel's words for it, as the daemon passes them on).
inline constexpr std::string_view kConnectionAborted = "org.bluez.Error.Failed: Software caused connection abort";

inline constexpr std::string_view kAdapterGone = "org.bluez: the adapter {} is gone";
inline constexpr std::string_view kPeripheralUnknown = "org.bluez: the adapter does not know the device {}";
inline constexpr std::string_view kCharacteristicUnknown = "org.bluez: the characteristic {} does not belong to the device";
inline constexpr std::string_view kBusClosed = "the connection to the system bus is closed";
inline constexpr std::string_view kCancelled = "{} was cancelled";

// Why the adapter list is empty when the machine has no BlueZ to ask (for the debug trace).
inline constexpr std::string_view kNoSystemBus = "no system bus: {}";
inline constexpr std::string_view kNoDaemon = "the Bluetooth service (org.bluez) is not running: {}";

// "hci0 (00:11:22:33:44:55, my-laptop)".
inline constexpr std::string_view kAdapterDescription = "{} ({}, {})";

}  // namespace collector::ble::central::bluez::texts
