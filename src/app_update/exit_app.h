#pragma once
// `exit_app`: ends the application a moment after the page asked, so that the answer can still
// go out. With window "main" the window is destroyed, which ends the application; without one
// the main thread is asked to end it with status 0 (never exit() from a pool thread while other
// threads may be inside SQLite).

#include <chrono>

#include "common/async.h"
#include "shell/app.h"

namespace collector::app_update {

inline constexpr std::chrono::milliseconds kExitDelay{250};

// Waits `delay` on the async run time's timer (no thread blocks), then ends the application.
awaitable<void> exit_app(shell::AppHandle app, std::chrono::milliseconds delay = kExitDelay);

}  // namespace collector::app_update
