/*
 * Exposes the update work to the page as three commands and starts its background task. All of
 * them go through one shared MisesAJour, so a check made by command and the task act on the same
 * state.
 */
#include "maj/commandes.hpp"

#include "maj/service_reel.hpp"
#include "version.hpp"

namespace soriel::maj {

namespace {

// The process's update work, made at the first use with the application's parts.
MisesAJour& mises_a_jour(Application& app) {
  // Built once, from the `app` of the first call, which must outlive them. `service` comes first
  // because `maj` is constructed with it.
  static ServiceReel service(app.runtime, app.maj, VERSION, MAJ_CLE);
  static MisesAJour maj(app.maj, app.evenements, app.principal, service, VERSION, MAJ_POINT);
  return maj;
}

}  // namespace

void enregistrer_commandes_maj(Application& app, pont::Registre& registre) {
  registre.sync("etat_maj", [&app](const pont::Arguments&) {
    return pont::Reponse::json(pont::serialiser_info_maj(mises_a_jour(app).instantane()));
  });
  registre.async("verifier_maj", [&app](const pont::Arguments&) -> plateforme::Tache<pont::Reponse> {
    MisesAJour& maj = mises_a_jour(app);
    if (auto erreur = co_await maj.verifier_mise_a_jour()) co_return pont::Reponse::erreur(*erreur);
    co_return pont::Reponse::json(pont::serialiser_info_maj(maj.instantane()));
  });
  registre.sync("installer_maj", [&app](const pont::Arguments&) {
    // Whatever text installer_maj hands back goes out as an error reply.
    return pont::Reponse::erreur(mises_a_jour(app).installer_maj());
  });
}

void demarrer_tache_maj(Application& app) { app.runtime.lancer(mises_a_jour(app).tache()); }

}  // namespace soriel::maj
