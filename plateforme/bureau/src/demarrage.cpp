#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

namespace {

// Read at each call: the folder follows the environment, not a value cached at start-up.
std::string dossier_autostart() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : g_get_home_dir()) + "/.config/autostart";
}

std::string chemin_entree(std::string_view identifiant) {
  return dossier_autostart() + "/" + std::string(identifiant) + ".desktop";
}

// One argument of Exec=, quoted as the desktop entry rules say ("%" doubled, and \ " ` $ escaped
// inside double quotes); the key file's own escaping comes on top when the value is written.
std::string argument_exec(const std::string& a) {
  std::string r = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') r += '\\';
    if (c == '%') r += '%';
    r += c;
  }
  return r + "\"";
}

std::string texte_erreur(GError* e) {
  std::string t = e ? e->message : "erreur inconnue";
  if (e) g_error_free(e);
  return t;
}

}  // namespace

bool demarrage_actif(std::string_view identifiant) {
  GKeyFile* f = g_key_file_new();
  bool actif = g_key_file_load_from_file(f, chemin_entree(identifiant).c_str(), G_KEY_FILE_NONE, nullptr);
  if (actif) {
    GError* e = nullptr;
    if (g_key_file_get_boolean(f, "Desktop Entry", "Hidden", &e)) actif = false;
    if (e) g_clear_error(&e);
    const bool active = g_key_file_get_boolean(f, "Desktop Entry", "X-GNOME-Autostart-enabled", &e);
    if (!e && !active) actif = false;
    if (e) g_clear_error(&e);
  }
  g_key_file_free(f);
  return actif;
}

std::optional<std::string> activer_demarrage(const EntreeDemarrage& entree) {
  std::error_code ec;
  std::filesystem::create_directories(dossier_autostart(), ec);
  if (ec) return ec.message();
  std::string exec;
  for (const auto& a : entree.commande) exec += (exec.empty() ? "" : " ") + argument_exec(a);
  GKeyFile* f = g_key_file_new();
  const char* groupe = "Desktop Entry";
  g_key_file_set_string(f, groupe, "Type", "Application");
  g_key_file_set_string(f, groupe, "Name", entree.nom.c_str());
  g_key_file_set_string(f, groupe, "Exec", exec.c_str());
  if (!entree.icone.empty()) g_key_file_set_string(f, groupe, "Icon", entree.icone.c_str());
  g_key_file_set_boolean(f, groupe, "X-GNOME-Autostart-enabled", TRUE);
  GError* e = nullptr;
  // Written whole through a temporary file, so a reader never sees half an entry.
  const bool fait = g_key_file_save_to_file(f, chemin_entree(entree.identifiant).c_str(), &e);
  g_key_file_free(f);
  if (!fait) return texte_erreur(e);
  return std::nullopt;
}

std::optional<std::string> desactiver_demarrage(std::string_view identifiant) {
  if (::unlink(chemin_entree(identifiant).c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return std::string(std::strerror(errno));
}

std::string chemin_programme() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace plateforme::bureau
