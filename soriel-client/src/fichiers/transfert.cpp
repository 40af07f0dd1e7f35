/*
 * Streams a download from the HTTP transport into a file being received: the status picks between
 * writing the body to disk and keeping a bounded error body in memory, and the file gets its name
 * only once the failure checks have passed.
 */
#include "fichiers/transfert.hpp"

#include "fichiers/reception.hpp"
#include "salle/relais_api.hpp"

namespace soriel::fichiers {

namespace http = plateforme::http;

Resultat<std::string> telecharger_vers(http::Requete requete, const std::string& dossier, std::string_view nom,
                                       const TexteStatut& texte_statut) {
  auto reception = Reception::ouvrir(dossier);
  if (!reception) return Erreur{reception.erreur()};
  Reception& fichier = **reception;
  bool disque_refuse = false;
  // `fichier` and the flag are captured by reference, so both must outlive `http::executer`.
  requete.corps_reponse = [&fichier, &disque_refuse](long statut) {
    if (statut < 200 || statut > 299) return http::Corps::memoire(salle::LIMITE_CORPS_ERREUR);
    return http::Corps::vers([&fichier, &disque_refuse](std::string_view morceau) {
      disque_refuse = !fichier.ecrire(morceau);
      return !disque_refuse;
    });
  };

  auto resultat = http::executer(requete);
  if (const auto* echec = std::get_if<http::Echec>(&resultat)) {
    if (echec->sorte == http::Echec::Sorte::Client) return Erreur{echec->texte};
    return Erreur{std::string(salle::PREFIXE_INJOIGNABLE) + echec->texte};
  }
  const auto& reponse = std::get<http::Reponse>(resultat);
  if (reponse.statut < 200 || reponse.statut > 299) return Erreur{texte_statut(reponse)};
  // Tested before `erreur_corps`: a write that failed is reported with the file's own text, not
  // the transport's.
  if (disque_refuse) return Erreur{fichier.erreur()};
  if (reponse.erreur_corps) return Erreur{*reponse.erreur_corps};
  return fichier.placer(nom);
}

}  // namespace soriel::fichiers
