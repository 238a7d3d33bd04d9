#pragma once
// Where the events the core pushes to the page go (`pelmora-device`, `ble-debug-log`, ...). The
// page bridge and the headless runner each implement it; the application hands it on to whatever
// sends events.

#include <string_view>

#include "common/json.h"

namespace collector::ports {

// Called from any thread, also several at once; an implementation keeps the order of the calls
// made by one thread and must not block for long. A failed delivery is dropped silently.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace collector::ports
