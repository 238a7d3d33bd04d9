/*
 * A table of failures runs through bus_error, and the result is compared as a whole Error, kind
 * and text together. The rows mix D-Bus errors with errors raised locally by GIO. The last check
 * covers bus_closed_error, which has no GError to start from.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "ble/central/bluez/bus.h"

namespace collector::ble::central::bluez {
namespace {

// A failed call's GError becomes an error once, with its kind; the text is the daemon's
// "name: message" (or a local error's message) unchanged.
TEST(BusError, DaemonAndLocalFailuresAndTheirKind) {
  // The D-Bus name alone does not settle the kind: org.bluez.Error.Failed gives kNotConnected for
  // "Not connected" but kGeneral for "le-connection-abort-by-local", although that text also
  // speaks of a connection and an abort.
  const struct {
    const char* dbus_name;  // null: a local GIO error
    const char* message;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"org.bluez.Error.NotConnected", "Not Connected", ErrorKind::kNotConnected,
       "org.bluez.Error.NotConnected: Not Connected"},
      {"org.bluez.Error.Failed", "Not connected", ErrorKind::kNotConnected, "org.bluez.Error.Failed: Not connected"},
      {"org.bluez.Error.Failed", "Software caused connection abort", ErrorKind::kNotConnected,
       "org.bluez.Error.Failed: Software caused connection abort"},
      {"org.bluez.Error.InProgress", "Operation already in progress", ErrorKind::kInProgress,
       "org.bluez.Error.InProgress: Operation already in progress"},
      {"org.bluez.Error.Failed", "le-connection-abort-by-local", ErrorKind::kGeneral,
       "org.bluez.Error.Failed: le-connection-abort-by-local"},
      {"org.bluez.Error.NotPermitted", "Notify not supported", ErrorKind::kGeneral,
       "org.bluez.Error.NotPermitted: Notify not supported"},
      {nullptr, "The connection is closed", ErrorKind::kNotConnected, "The connection is closed"},
      {nullptr, "Timeout was reached", ErrorKind::kGeneral, "Timeout was reached"},
  };
  for (const auto& c : cases) {
    GError* error = c.dbus_name ? g_dbus_error_new_for_dbus_error(c.dbus_name, c.message)
                                : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, c.message);
    const Error got = bus_error(error);
    // Freed before the comparison, so the Error has to own its text rather than point into the
    // GError.
    g_error_free(error);
    EXPECT_EQ(got, (Error{c.kind, c.text})) << c.message;
  }
  EXPECT_EQ(bus_closed_error().kind, ErrorKind::kNotConnected);
}

}  // namespace
}  // namespace collector::ble::central::bluez
