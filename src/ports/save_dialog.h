#pragma once
// The native save-file dialog, as the commands that write a user-chosen file see it. The window
// app implements it with the GTK file chooser; tests use a scripted fake.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace collector::ports {

struct FileFilter {
  std::string name;                     // shown to the user, e.g. "PNG"
  std::vector<std::string> extensions;  // without the point, e.g. "png"
};

struct SaveDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string proposed_name;  // shown unchanged, even when empty; no starting folder is set
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog modally and waits until the user has closed it: the chosen path, or none
  // when the user cancelled or the dialog gave no path. Called on the command lane (never on the
  // GTK thread); an implementation hands the dialog to the GTK thread and blocks the caller until
  // the answer is there.
  virtual std::optional<std::filesystem::path> choose_save_path(const SaveDialogRequest& request) = 0;
};

}  // namespace collector::ports
