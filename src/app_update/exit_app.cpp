/*
 * Runs a caller's ending after a pause; the coroutine frame owns the callback meanwhile.
 */
#include "app_update/exit_app.h"

namespace collector::app_update {

awaitable<void> exit_app(std::function<void()> end_application, std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  end_application();
}

}  // namespace collector::app_update
