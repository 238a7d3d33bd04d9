#pragma once
// The window application's start-up: the core (shell) joined to window "main" and its page.

namespace collector::desktop {

// Starts the application and runs the GTK main loop; never returns. Fatal start-up failures write
// their text to standard error and end the process with status 101; the process exits with
// status 0 once window "main" is gone.
[[noreturn]] void run(int argc, char** argv);

}  // namespace collector::desktop
