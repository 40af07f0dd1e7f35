/*
 * Saves a finished recording from the server into the Downloads folder. The command copies its
 * arguments into a job for the runtime's blocking side, which builds the request, may refuse its
 * address, finds the folder and streams the file under a cleaned name. Failures come back to the
 * page as error texts.
 */
#include "salle/enregistrements.hpp"

#include "fichiers/noms.hpp"
#include "fichiers/telechargements.hpp"
#include "fichiers/transfert.hpp"
#include "salle/relais_api.hpp"

namespace soriel::salle {

namespace http = plateforme::http;

// The extension is taken off first and put back last, so it appears once. If cleaning leaves
// "..a.mp4" the result is "a.mp4"; if it leaves ".mp4", nothing remains and the default name is
// used.
std::string nom_enregistrement(std::string_view nom) {
  const std::string propre = fichiers::nettoyer_nom_enregistrement(nom);
  // A view into `propre`, which must stay alive until the return copies it.
  std::string_view souche = propre;
  if (souche.ends_with(".mp4")) souche.remove_suffix(4);
  // A leading dot would hide the file, and its numbered copies would lose their extension.
  while (souche.starts_with('.')) souche.remove_prefix(1);
  if (souche.empty()) souche = "enregistrement";
  return std::string(souche) + ".mp4";
}

pont::Reponse telecharger_enregistrement(const std::string& serveur, const std::string& session, std::int64_t id,
                                         const std::string& nom) {
  // Trailing slashes go, or the joined address would contain "//".
  std::string_view base = serveur;
  while (base.ends_with('/')) base.remove_suffix(1);
  http::Requete requete;
  requete.url = std::string(base) + "/api/v1/enregistrements/" + std::to_string(id) + "/fichier";
  // Checked before the session token is put in the request.
  if (auto refus = refus_non_chiffre(requete.url, !session.empty())) return pont::Reponse::erreur(*refus);
  requete.delai = DELAI_ENREGISTREMENT;
  requete.racines = http::Racines::Integrees;
  requete.suivre = redirection_permise;
  requete.entetes.emplace_back("Authorization", "Bearer " + session);

  auto dossier = fichiers::dossier_telechargements();
  if (!dossier) return pont::Reponse::erreur(dossier.erreur());
  auto chemin = fichiers::telecharger_vers(std::move(requete), *dossier, nom_enregistrement(nom), message_erreur_api);
  return chemin ? pont::Reponse::json(pont::Json(*chemin)) : pont::Reponse::erreur(chemin.erreur());
}

void enregistrer_commandes_enregistrements(Application& app, pont::Registre& registre) {
  registre.async("telecharger_enregistrement", [&app](const pont::Arguments& a) -> plateforme::Tache<pont::Reponse> {
    std::string serveur = a.texte("serveur");
    std::string session = a.texte("session");
    const std::int64_t id = a.i64("id");
    std::string nom = a.texte("nom");
    // The job owns its strings, so it needs nothing from `a` while it runs.
    auto travail = [serveur = std::move(serveur), session = std::move(session), id, nom = std::move(nom)] {
      return telecharger_enregistrement(serveur, session, id, nom);
    };
    // The transfer may block for up to 1800 seconds, too long to hold a coroutine's thread.
    co_return co_await app.runtime.bloquant(std::move(travail));
  });
}

}  // namespace soriel::salle
