/*
 * Turns a folder or an address into a URI string, starts its default handler through GIO and
 * returns GIO's error text on failure.
 */
#include "platform/gio_opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace collector::platform {
namespace {

Status launch_default_for_uri(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error && error->message ? error->message : "the default handler could not be started";
  // The message was copied above, so the error can be freed before returning.
  if (error) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace

Status GioOpener::open_folder(const std::filesystem::path& folder) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(folder.c_str()), g_object_unref);
  // GLib allocated this string, so g_free releases it.
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  return launch_default_for_uri(uri.get());
}

Status GioOpener::open_url(std::string_view url) { return launch_default_for_uri(std::string(url).c_str()); }

}  // namespace collector::platform
