#include "app_update/exit_app.h"

namespace collector::app_update {

awaitable<void> exit_app(shell::AppHandle app, std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  if (shell::MainWindow* window = app->main_window()) {
    window->destroy();
  } else {
    app->quit(0);
  }
}

}  // namespace collector::app_update
