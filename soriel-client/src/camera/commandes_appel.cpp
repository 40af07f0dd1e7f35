#include "camera/commandes_appel.hpp"

#include "camera/capture_camera.hpp"
#include "salle/etat_session.hpp"

namespace soriel::camera {

namespace {

using plateforme::VerrouFifo;

plateforme::Tache<pont::Reponse> changer_peripheriques(Application& app,
                                                       const std::shared_ptr<plateforme::capture::Kernel>& noyau,
                                                       const pont::Arguments& a, VerrouFifo::Rang rang) {
  const auto camera = a.texte_opt("camera");
  const auto micro = a.texte_opt("micro");
  const auto haut_parleur = a.texte_opt("hautParleur");
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::nul();
  salle::SessionSalle& s = *app.session.session;
  if (s.audio_natif) {
    // The first failure ends the call: what comes after it stays as it was. The empty id is the
    // server's default device.
    try {
      if (micro) s.audio_natif->select_recording_device(*micro);
      if (haut_parleur) s.audio_natif->select_playout_device(*haut_parleur);
    } catch (const std::exception& e) {
      co_return pont::Reponse::erreur(e.what());
    }
  }
  if (camera) {
    // "Par défaut" is the empty id: the first camera, never an id of its own.
    const std::optional<std::string> choisie = camera->empty() ? std::nullopt : camera;
    if (choisie == s.id_camera) co_return pont::Reponse::nul();  // the same camera: no restart
    s.id_camera = choisie;
    if (s.capture && !s.mode_test) {
      s.capture.reset();  // waits for the old capture's thread: never two writers on one source
      s.capture.emplace(demarrer_camera(s.id_camera, s.source_camera, s.images, noyau));
    }
  }
  co_return pont::Reponse::nul();
}

plateforme::Tache<pont::Reponse> regler_audio(Application& app, const pont::Arguments& a, VerrouFifo::Rang rang) {
  plateforme::livekit::AudioProcessing traitement;
  traitement.noise_suppression = a.booleen("debruitage");
  traitement.echo_cancellation = a.booleen("annulationEcho");
  traitement.auto_gain_control = a.booleen("gainAuto");
  traitement.prefer_builtin = false;
  auto garde = co_await rang.attendre();
  if (!app.session.session) co_return pont::Reponse::erreur("pas en réunion");
  if (auto& audio = app.session.session->audio_natif) {
    try {
      audio->set_processing(traitement);
    } catch (const std::exception& e) {
      co_return pont::Reponse::erreur(e.what());
    }
  }
  co_return pont::Reponse::nul();
}

}  // namespace

void enregistrer_commandes_appel(Application& app, pont::Registre& registre,
                                 std::shared_ptr<plateforme::capture::Kernel> noyau) {
  // Each call takes its place in line as it arrives, like every room command.
  registre.async("changer_peripheriques", [&app, noyau](const pont::Arguments& a) {
    return changer_peripheriques(app, noyau, a, app.session.verrou.prendre_rang());
  });
  registre.async("regler_audio", [&app](const pont::Arguments& a) {
    return regler_audio(app, a, app.session.verrou.prendre_rang());
  });
}

}  // namespace soriel::camera
