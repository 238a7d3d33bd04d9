#pragma once
// The save dialog of the window app: GTK's native file chooser, shown on the GTK thread on behalf
// of the command lane, which waits for the user's choice. The GTK thread itself never waits: the
// dialog is not run in a nested loop, so answers and events keep reaching the page while it is open.
// It opens in the folder of the last file chosen for the same kind of save (each kind has its own
// title) in this run, else in the user's documents folder, else in the home folder.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/gtk_lane.h"
#include "ports/save_dialog.h"

typedef struct _GtkWindow GtkWindow;

namespace collector::platform {

class GtkSaveDialog final : public ports::SaveDialog {
 public:
  // `parent` is asked on the GTK thread for the window the dialog belongs to (may answer null).
  GtkSaveDialog(std::shared_ptr<GtkLane> lane, std::function<GtkWindow*()> parent)
      : shared_(std::make_shared<Shared>(Shared{std::move(lane), std::move(parent), {}})) {}

  // Blocks the calling thread until the dialog is closed. Must not be called on the GTK thread.
  std::optional<std::filesystem::path> choose_save_path(const ports::SaveDialogRequest& request) override;

 private:
  struct Shared {
    std::shared_ptr<GtkLane> lane;
    std::function<GtkWindow*()> parent;
    std::map<std::string, std::filesystem::path> last_folders;  // by title; GTK thread only
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace collector::platform
