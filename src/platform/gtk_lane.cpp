#include "platform/gtk_lane.h"

#include <glib.h>

namespace collector::platform {

std::shared_ptr<GtkLane> GtkLane::create() { return std::shared_ptr<GtkLane>(new GtkLane()); }

void GtkLane::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
  }
  // Always deferred to the loop, also from the GTK thread itself: a caller never runs queued work
  // inside its own stack.
  auto* self = new std::shared_ptr<GtkLane>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<GtkLane>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<GtkLane>*>(data); });
}

void GtkLane::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        scheduled_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace collector::platform
