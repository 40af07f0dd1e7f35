/*
 * Opens a URI with the desktop's default program for it; nullopt means it was launched, otherwise
 * the error text is returned.
 */
#include <gio/gio.h>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

std::optional<std::string> ouvrir_uri(const std::string& uri) {
  GError* e = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return std::nullopt;
  std::string texte = e ? e->message : "aucun programme pour cette adresse";
  if (e) g_error_free(e);
  return texte;
}

}  // namespace plateforme::bureau
