#pragma once
// `exit_app`: ends the application a moment after the page asked, so that the answer can still
// go out. The ending itself is the application's (with window "main" the window is destroyed;
// without one the main thread is asked to end it: never exit() from a pool thread while other
// threads may be inside SQLite).

#include <chrono>
#include <functional>

#include "common/async.h"

namespace collector::app_update {

inline constexpr std::chrono::milliseconds kExitDelay{250};

// Waits `delay` on the async run time's timer (no thread blocks), then calls `end_application`.
awaitable<void> exit_app(std::function<void()> end_application, std::chrono::milliseconds delay = kExitDelay);

}  // namespace collector::app_update
