#pragma once
// The save dialog of the window app: GTK's native file chooser, shown on the GTK thread on behalf
// of the command lane, which waits for the user's choice. The GTK thread itself never waits: the
// dialog is not run in a nested loop, so answers and events keep reaching the page while it is open.

#include <functional>
#include <memory>

#include "platform/gtk_lane.h"
#include "platform/save_dialog.h"

typedef struct _GtkWindow GtkWindow;

namespace collector::platform {

class GtkSaveDialog final : public SaveDialog {
 public:
  // `parent` is asked on the GTK thread for the window the dialog belongs to (may answer null).
  GtkSaveDialog(std::shared_ptr<GtkLane> lane, std::function<GtkWindow*()> parent)
      : lane_(std::move(lane)), parent_(std::move(parent)) {}

  // Blocks the calling thread until the dialog is closed. Must not be called on the GTK thread.
  std::optional<std::filesystem::path> choose_save_path(const SaveDialogRequest& request) override;

 private:
  std::shared_ptr<GtkLane> lane_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace collector::platform
