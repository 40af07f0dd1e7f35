/*
 * Decides which server paths may be requested for files and builds the full address of those that
 * pass. A path must name the files resource or, when exports are allowed, have one of two fixed
 * shapes; either way salle::chemin_sans_detour has the last word. The accepted path is appended
 * unchanged, query included.
 */
#include "fichiers/chemins.hpp"

#include <tuple>

#include "salle/chemins.hpp"

namespace soriel::fichiers {

namespace {

constexpr std::string_view PREFIXE_FICHIERS = "/api/v1/fichiers";

bool chiffres(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "/" is not in the set, so the code cannot span several path segments.
bool code_reunion(std::string_view s) {
  return !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
                           std::string_view::npos;
}

// "/api/v1/transcriptions/{id}/export" or "/api/v1/reunions/{code}/rapport-presence", then
// nothing or a query.
bool chemin_export(std::string_view chemin) {
  // Without a "?", find answers npos and substr keeps the whole path.
  const std::string_view seul = chemin.substr(0, chemin.find('?'));
  for (auto [prefixe, fin, valide] : {std::tuple{std::string_view("/api/v1/transcriptions/"), std::string_view("/export"), &chiffres},
                                      std::tuple{std::string_view("/api/v1/reunions/"), std::string_view("/rapport-presence"), &code_reunion}}) {
    // The strict size test requires a non-empty middle and protects the subtraction below:
    // "/api/v1/transcriptions/export" matches both ends by sharing one "/", and its middle length
    // would wrap around.
    if (seul.starts_with(prefixe) && seul.ends_with(fin) && seul.size() > prefixe.size() + fin.size() &&
        valide(seul.substr(prefixe.size(), seul.size() - prefixe.size() - fin.size())))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> url_fichiers(std::string_view serveur, std::string_view chemin, bool exports) {
  // The files resource itself, not a neighbour whose name merely begins the same way.
  const bool fichiers = chemin.starts_with(PREFIXE_FICHIERS) &&
                        (chemin.size() == PREFIXE_FICHIERS.size() || chemin[PREFIXE_FICHIERS.size()] == '/' ||
                         chemin[PREFIXE_FICHIERS.size()] == '?');
  const bool accepte = (fichiers || (exports && chemin_export(chemin))) &&
                       salle::chemin_sans_detour(chemin);
  if (!accepte) return std::nullopt;
  while (serveur.ends_with('/')) serveur.remove_suffix(1);
  return std::string(serveur) + std::string(chemin);
}

}  // namespace soriel::fichiers
