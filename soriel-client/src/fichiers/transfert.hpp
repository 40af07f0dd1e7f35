#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "plateforme/http.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel::fichiers {

// The text of a failed answer (status outside 2xx); the two kinds of transfer word it differently.
using TexteStatut = std::function<std::string(const plateforme::http::Reponse&)>;

// Sends `requete` (a GET) and streams a 2xx answer's body into a new file of `dossier` named
// after `nom` (numbered when taken, never replacing anything): the file's full path. Nothing is
// left on disk when the transfer fails; the failure is "serveur Orvel Soriel injoignable : …"
// when no answer came, `texte_statut` of an answer outside 2xx, the transport's own text when
// the body was cut, or the system's text when the disk refused it. Blocking.
Resultat<std::string> telecharger_vers(plateforme::http::Requete requete, const std::string& dossier,
                                       std::string_view nom, const TexteStatut& texte_statut);

}  // namespace soriel::fichiers
