/*
 * Shows a native save dialog on the GTK thread while another thread waits for the answer.
 * choose_save_path posts the work to the lane and blocks on a future; show builds the chooser and
 * returns at once; on_response later fulfils the promise and frees everything. The remembered
 * folders are touched only in the posted work and the response handler, so they have no lock.
 */
#include "platform/gtk_save_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <future>
#include <system_error>

#include "platform/user_folders.h"

namespace collector::platform {
namespace {

namespace fs = std::filesystem;
using Choice = std::optional<fs::path>;
using Folders = std::map<std::string, fs::path>;

// State of one open dialog. show allocates it and on_response deletes it, as no stack frame lasts
// from one to the other.
struct OpenDialog {
  GtkFileChooserNative* chooser = nullptr;
  std::promise<Choice> choice;
  std::shared_ptr<void> keep;  // what `last_folders` lives in
  Folders* last_folders = nullptr;
  std::string title;
};

// The error code overload makes a missing or unreadable path answer false instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return !path.empty() && fs::is_directory(path, ignored);
}

// Not the process's working folder (from ./run, the source tree): the folder the user last chose
// for this kind of save, else the documents folder, else home.
fs::path starting_folder(const Folders& last_folders, const std::string& title) {
  // A remembered folder may have been deleted since, so it is checked again before use.
  if (const auto last = last_folders.find(title); last != last_folders.end() && is_folder(last->second)) {
    return last->second;
  }
  if (fs::path documents = documents_folder(); is_folder(documents)) return documents;
  return g_get_home_dir();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  Choice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      choice = fs::path(file);
      g_free(file);
      // Reached only for an accepted file: a cancelled dialog leaves the remembered folder as it
      // was.
      if (choice->has_parent_path()) (*open->last_folders)[open->title] = choice->parent_path();
    }
  }
  // Wakes the waiting thread. Every response other than accept delivers an empty choice, which the
  // caller sees as cancelled.
  open->choice.set_value(std::move(choice));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(open->chooser);
  // Comes last, since the chooser pointer is read from it just above. It also drops the hold on
  // the shared state behind last_folders.
  delete open;
}

void show(const ports::SaveDialogRequest& request, GtkWindow* parent, std::promise<Choice> choice,
          std::shared_ptr<void> keep, Folders& last_folders) {
  auto* open = new OpenDialog{nullptr, std::move(choice), std::move(keep), &last_folders, request.title};
  open->chooser = gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
                                              nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, starting_folder(last_folders, request.title).c_str());
  gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  for (const ports::FileFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->chooser), TRUE);
  // Connected before the dialog is shown, so no response can be missed.
  g_signal_connect(open->chooser, "response", G_CALLBACK(on_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser));
}

}  // namespace

std::optional<fs::path> GtkSaveDialog::choose_save_path(const ports::SaveDialogRequest& request) {
  if (on_gtk_thread()) {
    // Waiting here would freeze the window for good; the lane is the only caller.
    std::fputs("[SaveDialog] asked on the GTK thread; answered as cancelled\n", stderr);
    return std::nullopt;
  }
  std::promise<Choice> choice;
  auto answer = choice.get_future();
  auto shared = shared_;
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer around it. Capturing shared keeps the lane, the parent callback and the folders alive
  // even if the dialog object is destroyed first.
  shared->lane->post([request, shared, choice = std::make_shared<std::promise<Choice>>(std::move(choice))]() mutable {
    show(request, shared->parent ? shared->parent() : nullptr, std::move(*choice), shared, shared->last_folders);
  });
  return answer.get();
}

}  // namespace collector::platform
