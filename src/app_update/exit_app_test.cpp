/*
 * Checks that the delayed exit reaches the right ending: the window when the services have one,
 * the quit callback otherwise. Each test runs the coroutine on its own pool and waits on futures
 * fulfilled from there, with 20 second limits so that a lost call fails instead of hanging.
 */
#include "app_update/exit_app.h"

#include <gtest/gtest.h>

#include <future>

#include "shell/app.h"

namespace collector::app_update {
namespace {

using Clock = std::chrono::steady_clock;

class RecordingWindow final : public shell::MainWindow {
 public:
  void set_title(const std::string&) override {}
  void destroy() override { destroyed.set_value(Clock::now()); }
  std::promise<Clock::time_point> destroyed;
};

// Runs exit_app as the shell does, ending the application through App::end, on a pool of its
// own; answers when the task ended.
std::future<void> start_exit(AsyncRuntime& runtime, shell::AppServices services) {
  auto app = std::make_shared<shell::App>(shell::AppPaths{}, std::move(services), runtime.executor());
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // The completion handler ignores the exception, so the future tells that the task is over, not
  // that it succeeded.
  asio::co_spawn(runtime.executor(), exit_app([app] { app->end(); }),
                 [done](std::exception_ptr) { done->set_value(); });
  return ended;
}

TEST(ExitApp, DestroysWindowMainAfterTheDelay) {
  AsyncRuntime runtime(2);
  RecordingWindow window;
  auto destroyed = window.destroyed.get_future();
  // Taken before the task is spawned, so the measured span covers the full delay.
  const auto asked = Clock::now();
  shell::AppServices services;
  services.window = &window;
  services.quit = [](int) { ADD_FAILURE() << "quit with a window"; };
  auto ended = start_exit(runtime, std::move(services));
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GE(destroyed.get() - asked, kExitDelay);
  // Waiting for the task as well keeps the window, a local of this test, alive until App::end has
  // returned.
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(ExitApp, WithoutAWindowAsksTheMainLoopToEndWithStatusZero) {
  AsyncRuntime runtime(2);
  std::promise<int> quit;
  auto status = quit.get_future();
  shell::AppServices services;
  services.quit = [&quit](int s) { quit.set_value(s); };
  auto ended = start_exit(runtime, std::move(services));
  ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace collector::app_update
