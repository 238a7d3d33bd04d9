#include "platform/gtk_save_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <future>

namespace collector::platform {
namespace {

using Choice = std::optional<std::filesystem::path>;

struct OpenDialog {
  GtkFileChooserNative* chooser = nullptr;
  std::promise<Choice> choice;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  Choice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      choice = std::filesystem::path(file);
      g_free(file);
    }
  }
  open->choice.set_value(std::move(choice));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(open->chooser);
  delete open;
}

void show(const SaveDialogRequest& request, GtkWindow* parent, std::promise<Choice> choice) {
  auto* open = new OpenDialog{nullptr, std::move(choice)};
  open->chooser = gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
                                              nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  for (const FileFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->chooser), TRUE);
  g_signal_connect(open->chooser, "response", G_CALLBACK(on_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser));
}

}  // namespace

std::optional<std::filesystem::path> GtkSaveDialog::choose_save_path(const SaveDialogRequest& request) {
  if (on_gtk_thread()) {
    // Waiting here would freeze the window for good; the lane is the only caller.
    std::fputs("[SaveDialog] asked on the GTK thread; answered as cancelled\n", stderr);
    return std::nullopt;
  }
  std::promise<Choice> choice;
  auto answer = choice.get_future();
  lane_->post([request, parent = parent_, choice = std::make_shared<std::promise<Choice>>(std::move(choice))]() mutable {
    show(request, parent ? parent() : nullptr, std::move(*choice));
  });
  return answer.get();
}

}  // namespace collector::platform
