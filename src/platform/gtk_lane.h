#pragma once
// Hands work to the GTK main thread. Every WebKit and GTK call happens there; answers and events
// reach it through one queue, so they run in the order they were posted, whichever thread posted
// them.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace collector::platform {

class GtkLane : public std::enable_shared_from_this<GtkLane> {
 public:
  static std::shared_ptr<GtkLane> create();

  // Queues `work` for the GTK main thread. Safe from any thread, also before the loop runs.
  void post(std::function<void()> work);

 private:
  GtkLane() = default;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

// True on the thread that runs the GTK main loop.
bool on_gtk_thread();

}  // namespace collector::platform
