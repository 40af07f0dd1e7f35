/*
 * Finds the user's download folder and makes sure it exists. The home directory is settled first,
 * since both the configured value and the default may be built on it. The user-dirs.dirs file is
 * then read line by line, and lines that don't fit the expected form are skipped rather than
 * reported.
 */
#include "fichiers/telechargements.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace soriel::fichiers {

namespace {

std::optional<std::string> dossier_personnel() {
  // A relative or empty HOME is passed over in favour of the account database, so the result is an
  // absolute path.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return std::string(pw->pw_dir);
  return std::nullopt;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: "$HOME/…" or an absolute path, in double
// quotes, with backslash escapes.
std::optional<std::string> dossier_xdg(const std::string& home) {
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else config = home + "/.config";
  std::ifstream fichier(config + "/user-dirs.dirs");
  std::string ligne;
  std::optional<std::string> trouve;
  while (std::getline(fichier, ligne)) {
    std::string_view l(ligne);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view CLE = "XDG_DOWNLOAD_DIR";
    if (!l.starts_with(CLE)) continue;
    l.remove_prefix(CLE.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // Also rules out longer names that merely begin with the key, such as XDG_DOWNLOAD_DIR_2.
    if (!l.starts_with("=")) continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with("\"")) continue;
    l.remove_prefix(1);
    std::string valeur;
    if (l.starts_with("$HOME")) {
      l.remove_prefix(5);
      // "$HOMEX/a" names another variable and is skipped, while "$HOME" alone stands for the home
      // directory itself.
      if (!l.empty() && l.front() != '/' && l.front() != '"') continue;
      valeur = home;
    } else if (!l.starts_with("/")) {
      continue;
    }
    bool ferme = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '"') {
        ferme = true;
        break;
      }
      // The character after a backslash is taken literally, so \" adds a quote to the path instead
      // of ending it.
      if (l[i] == '\\' && i + 1 < l.size()) ++i;
      valeur.push_back(l[i]);
    }
    // A value without its closing quote is ignored, and one found on an earlier line still stands.
    if (ferme) trouve = valeur;  // the last line wins, as with the shell reading it
  }
  return trouve;
}

}  // namespace

Resultat<std::string> dossier_telechargements() {
  const auto home = dossier_personnel();
  if (!home) return Erreur{"dossier Téléchargements introuvable : dossier personnel inconnu"};
  // The default applies when the file is absent or holds no usable line.
  std::string dossier = dossier_xdg(*home).value_or(*home + "/Downloads");
  std::error_code ec;
  // A folder that already exists is not an error. The error code form reports a failure in `ec`
  // instead of throwing.
  std::filesystem::create_directories(dossier, ec);
  if (ec) return Erreur{"dossier Téléchargements impossible à créer (" + dossier + ") : " + ec.message()};
  return dossier;
}

}  // namespace soriel::fichiers
