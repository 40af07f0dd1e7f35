#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "application.hpp"
#include "fichiers/chemins.hpp"
#include "plateforme/http.hpp"

// The page's file transfers with the organisation's server: telecharger_fichier (into
// Downloads), lire_fichier (bytes to the page), televerser_fichier (bytes from the page).
namespace soriel::fichiers {

inline constexpr std::string_view TEXTE_CHEMIN_REFUSE = "chemin refusé";
inline constexpr std::chrono::seconds DELAI_LECTURE{1800};
inline constexpr std::chrono::seconds DELAI_ENVOI{600};

// The text of a failed file request: the server's `erreur` alone, else "404 Not Found" for any
// other JSON, else "erreur 404 Not Found".
std::string erreur_serveur(const plateforme::http::Reponse& reponse);

// A request header counts only when it is non-empty visible ASCII (tabs allowed).
std::optional<std::string> entete(const std::map<std::string, std::string>& entetes, const std::string& nom);

void enregistrer_commandes_fichiers(Application& app, pont::Registre& registre);

}  // namespace soriel::fichiers
