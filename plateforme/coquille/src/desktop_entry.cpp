/*
 * Registers a program as the user's default handler for a link scheme, using GLib key files and
 * GIO. The desktop entry is written first, then loaded back as an application object, which is
 * what the default is set on. Every failure returns false with a reason; one that comes after the
 * save leaves the entry on disk.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include "plateforme/coquille/tray.hpp"

namespace plateforme::coquille {
namespace {

// The Exec key's quoting: inside double quotes, ", `, $ and \ are escaped with a backslash, and
// "%" (a field code) is doubled.
std::string quote_exec(const std::string& path) {
  // For example, /opt/a$b%c becomes "/opt/a\$b%%c", quotes included.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// Takes ownership of the GError: its message is copied before it is freed. Returning false lets
// callers return the call itself.
bool fail(std::string* error, GError* e) {
  if (error) *error = e ? e->message : "erreur inconnue";
  if (e) g_error_free(e);
  return false;
}

}  // namespace

bool register_scheme_handler(const std::string& application_id, const std::string& name, const std::string& scheme,
                             const std::string& program, const std::string& icon, std::string* error) {
  if (program.empty() || program.front() != '/') {
    if (error) *error = "chemin du programme introuvable";
    return false;
  }

  gchar* folder = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  // The result is not tested here; a folder that could not be made shows up as a failed save
  // below.
  g_mkdir_with_parents(folder, 0700);
  const std::string file_name = application_id + ".desktop";
  gchar* path = g_build_filename(folder, file_name.c_str(), nullptr);
  g_free(folder);

  GKeyFile* entry = g_key_file_new();
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
  // The %u, replaced by the link at launch, is added after quoting; inside quote_exec its percent
  // sign would be doubled and lose that meaning.
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_EXEC, (quote_exec(program) + " %u").c_str());
  if (!icon.empty()) g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_ICON, icon.c_str());
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, ("x-scheme-handler/" + scheme + ";").c_str());
  g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  // GLib needs this null before each call that may set it; a successful save leaves it so for the
  // later use.
  GError* e = nullptr;
  const bool saved = g_key_file_save_to_file(entry, path, &e);
  g_key_file_free(entry);
  if (!saved) {
    g_free(path);
    return fail(error, e);
  }

  // By id first: an entry known by its id is what the default-handler list records.
  GDesktopAppInfo* info = g_desktop_app_info_new(file_name.c_str());
  if (!info) info = g_desktop_app_info_new_from_filename(path);
  g_free(path);
  if (!info) {
    if (error) *error = "entrée de bureau illisible";
    return false;
  }
  const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), ("x-scheme-handler/" + scheme).c_str(), &e);
  g_object_unref(info);
  return ok ? true : fail(error, e);
}

}  // namespace plateforme::coquille
