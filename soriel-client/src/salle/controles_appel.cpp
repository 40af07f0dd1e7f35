#include "salle/controles_appel.hpp"

#include "salle/signaux.hpp"

namespace soriel::salle {

namespace lk = plateforme::livekit;
using plateforme::VerrouFifo;

namespace {

constexpr std::string_view PAS_EN_REUNION = "pas en réunion";

plateforme::Tache<pont::Reponse> basculer_micro(Application& app, const pont::Arguments& a, VerrouFifo::Rang rang) {
  const bool actif = a.booleen("actif");
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::erreur(std::string(PAS_EN_REUNION));
  auto& piste = *app.session.session->piste_micro;
  actif ? piste.unmute() : piste.mute();
  co_return pont::Reponse::json(pont::Json(!piste.muted()));
}

plateforme::Tache<pont::Reponse> basculer_camera(Application& app, const DependancesSalle& d, const pont::Arguments& a,
                                                 VerrouFifo::Rang rang) {
  const bool actif = a.booleen("actif");
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::erreur(std::string(PAS_EN_REUNION));
  SessionSalle& s = *app.session.session;
  if (actif) {
    // The same track and source resume: the others see the camera come back, not a new one.
    if (!s.mode_test && !s.capture) s.capture.emplace(d.demarrer_camera(s.id_camera, s.source_camera, s.images));
    s.piste_camera->unmute();
  } else {
    s.piste_camera->mute();
    // Waits for the capture's thread: the device is free for other programs once this answers.
    s.capture.reset();
  }
  co_return pont::Reponse::json(pont::Json(actif));
}

plateforme::Tache<pont::Reponse> lever_main(Application& app, const pont::Arguments& a, VerrouFifo::Rang rang) {
  const bool levee = a.booleen("levee");
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::erreur(std::string(PAS_EN_REUNION));
  // Only "main": sending the whole map back would put a role the server changed meanwhile back
  // to its old value.
  lk::Attributes attributs{
      {std::string(signaux::ATTRIBUT_MAIN), signaux::valeur_main(levee, std::chrono::system_clock::now())}};
  std::string echec;
  try {
    co_await app.session.session->salle->set_attributes(std::move(attributs));
  } catch (const std::exception& e) {
    echec = e.what();
  }
  if (!echec.empty()) co_return pont::Reponse::erreur(echec);
  co_return pont::Reponse::json(pont::Json(levee));
}

plateforme::Tache<pont::Reponse> reagir(Application& app, const pont::Arguments& a, VerrouFifo::Rang rang) {
  const std::string texte = signaux::charge_reaction(a.texte("emoji"));
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::erreur(std::string(PAS_EN_REUNION));
  lk::DataPublishOptions options;
  options.topic = std::string(signaux::SUJET_REACTION);
  options.reliable = true;  // during a reconnection it waits and goes out once the room is back
  std::string echec;
  try {
    co_await app.session.session->salle->publish_data(std::vector<std::uint8_t>(texte.begin(), texte.end()),
                                                      std::move(options));
  } catch (const std::exception& e) {
    echec = e.what();
  }
  if (!echec.empty()) co_return pont::Reponse::erreur(echec);
  co_return pont::Reponse::nul();
}

}  // namespace

void enregistrer_controles_appel(Application& app, pont::Registre& registre,
                                 std::shared_ptr<const DependancesSalle> d) {
  // Each call takes its place in line as it arrives, like every room command.
  registre.async("basculer_micro", [&app](const pont::Arguments& a) {
    return basculer_micro(app, a, app.session.verrou.prendre_rang());
  });
  registre.async("basculer_camera", [&app, d](const pont::Arguments& a) {
    return basculer_camera(app, *d, a, app.session.verrou.prendre_rang());
  });
  registre.async("lever_main", [&app](const pont::Arguments& a) {
    return lever_main(app, a, app.session.verrou.prendre_rang());
  });
  registre.async("reagir", [&app](const pont::Arguments& a) {
    return reagir(app, a, app.session.verrou.prendre_rang());
  });
}

}  // namespace soriel::salle
