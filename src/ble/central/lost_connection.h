#pragma once
// Where a backend's failure becomes an error, one test decides whether it means that the
// peripheral is not connected or that its link dropped (ErrorKind::kNotConnected). The link
// above rebuilds a dead GATT connection on that kind alone; it never reads the text.

#include <string>
#include <string_view>

#include "common/result.h"

namespace collector::ble::central {

// True when the text, lower-cased, holds one of the lost-connection markers: the platform words
// of one desktop system, the link's own missing-characteristic texts, then the BlueZ daemon's and
// the kernel's ("Not Connected", "org.bluez.Error.NotConnected", "Software caused connection
// abort"). Only ASCII letters are folded: every marker is ASCII or has no case, and no other
// character lower-cases into an ASCII letter of a marker.
bool is_lost_connection_text(std::string_view text);

// A backend's failure text as an error: kNotConnected when the text says so, else general.
Error backend_error(std::string text);

}  // namespace collector::ble::central
