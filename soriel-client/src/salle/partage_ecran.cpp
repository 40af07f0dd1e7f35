#include "salle/partage_ecran.hpp"

#include "ecran/partage.hpp"

namespace soriel::salle {

namespace {

plateforme::Tache<pont::Reponse> partager_ecran(Application& app, const ecran::FabriqueCapteur& fabrique,
                                                const pont::Arguments& a, plateforme::VerrouFifo::Rang rang) {
  const bool actif = a.booleen("actif");
  const auto id = a.u64_opt("id");
  const bool fenetre = a.booleen_opt("fenetre").value_or(false);
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::erreur("pas en réunion");
  SessionSalle& s = *app.session.session;  // stays while the lock is held
  // Whatever comes next, the running share ends first: a failed start leaves none.
  if (s.ecran) {
    ecran::PartageEcran ancien = std::move(*s.ecran);
    s.ecran.reset();
    co_await ecran::arreter_partage(*s.salle, std::move(ancien));
  }
  if (actif) {
    auto nouveau = co_await ecran::demarrer_partage(app.runtime, *s.salle, id, fenetre, fabrique);
    if (!nouveau) co_return pont::Reponse::erreur(nouveau.erreur());
    s.ecran = std::move(*nouveau);
  }
  co_return pont::Reponse::json(pont::Json(s.ecran.has_value()));
}

}  // namespace

void enregistrer_commande_partage(Application& app, pont::Registre& registre, ecran::FabriqueCapteur fabrique) {
  // The call takes its place in line as it arrives, like every room command.
  registre.async("partager_ecran", [&app, fabrique](const pont::Arguments& a) {
    return partager_ecran(app, fabrique, a, app.session.verrou.prendre_rang());
  });
}

}  // namespace soriel::salle
