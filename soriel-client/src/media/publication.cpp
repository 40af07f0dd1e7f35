/*
 * Publishes the camera and the microphone in a room and connects each track to what feeds it. Both
 * paths create the track, publish it through publier, which turns an exception into a text, and
 * return the handles the caller needs to go on controlling it. Test feeds and the camera capture
 * start only after the publish has succeeded, so a failed one leaves nothing running. The
 * microphone falls back to a test tone when the native audio module cannot be had.
 */
#include "media/publication.hpp"

#include "journal.hpp"

namespace soriel::media {

namespace lk = plateforme::livekit;

namespace {

auto journal() { return journal::module("soriel_client::media"); }

// A failed publish as the library tells it; none when it succeeded.
plateforme::Tache<std::optional<std::string>> publier(lk::Room& salle, const std::shared_ptr<lk::LocalTrack>& piste,
                                                      const lk::TrackPublishOptions& options) {
  std::optional<std::string> echec;
  try {
    // A second handle to give away, so that the caller's own stays valid for its result.
    auto publiee = piste;
    co_await salle.publish_track(std::move(publiee), options);
  } catch (const std::exception& e) {
    echec = e.what();
  }
  co_return echec;
}

plateforme::Tache<Resultat<MicroPublie>> publier_bip(plateforme::Runtime& runtime, lk::Room& salle,
                                                     const DemandeMicro& demande) {
  auto source = std::make_shared<lk::AudioSource>(48000, 1, 100);
  auto piste = lk::LocalTrack::audio("micro", source);
  lk::TrackPublishOptions options;
  options.source = lk::TrackSource::microphone;
  if (auto echec = co_await publier(salle, piste, options))
    co_return Erreur{"publication audio impossible : " + *echec};
  // The tone task shares the source with the track and receives the request's stop handle.
  runtime.lancer(bip_de_test(demande.arret, frequence_bip(demande.empreinte), source));
  co_return MicroPublie{std::move(piste), nullptr};
}

}  // namespace

lk::TrackPublishOptions options_camera(const std::optional<std::string>& qualite) {
  lk::TrackPublishOptions options;
  options.source = lk::TrackSource::camera;
  // An absent quality equals neither text and keeps the library's defaults.
  if (qualite == "720p") {
    options.video_encoding = lk::VideoEncoding{1'700'000, 30};
  } else if (qualite == "360p") {
    // 450 kbit/s at 24 images per second, with a single layer instead of simulcast.
    options.video_encoding = lk::VideoEncoding{450'000, 24};
    options.simulcast = false;
  }
  return options;
}

plateforme::Tache<Resultat<CameraPubliee>> publier_camera(plateforme::Runtime& runtime, lk::Room& salle,
                                                          const DemandeCamera& demande) {
  auto source = std::make_shared<lk::VideoSource>(LARGEUR_CAMERA, HAUTEUR_CAMERA);
  auto piste = lk::LocalTrack::video("camera", source);
  const auto options = options_camera(demande.qualite);
  if (auto echec = co_await publier(salle, piste, options))
    co_return Erreur{"publication vidéo impossible : " + *echec};
  // Test mode comes before camera_active, so the real camera is not opened even if it was asked
  // on.
  if (demande.mode_test) {
    runtime.lancer(video_de_test(runtime, source, demande.images, demande.arret, demande.empreinte));
    co_return CameraPubliee{std::move(source), std::move(piste), std::nullopt, true};
  }
  if (demande.camera_active) {
    // demarrer_camera must be set whenever camera_active is: calling an empty std::function
    // throws, and nothing here catches it. The source is passed as a copy because the result needs
    // it too.
    auto capture = demande.demarrer_camera(demande.id_camera, source, demande.images);
    co_return CameraPubliee{std::move(source), std::move(piste), std::move(capture), true};
  }
  // The source is returned with the muted track, so a capture can feed it later without publishing
  // again.
  piste->mute();
  co_return CameraPubliee{std::move(source), std::move(piste), std::nullopt, false};
}

plateforme::Tache<Resultat<MicroPublie>> publier_micro(plateforme::Runtime& runtime, lk::Room& salle,
                                                       const DemandeMicro& demande) {
  if (demande.mode_test) co_return co_await publier_bip(runtime, salle, demande);

  std::shared_ptr<lk::AudioModule> module;
  try {
    module = demande.obtenir_audio();
    // A null module is thrown so that it takes the same path as a failing call; an unset
    // obtenir_audio ends in the same handler.
    if (!module) throw lk::Error("module audio absent");
  } catch (const std::exception& e) {
    journal()->warn("audio natif indisponible : bip de test erreur={}", e.what());
  }
  // Tested outside the handler because co_await is not allowed inside a catch block.
  if (!module) co_return co_await publier_bip(runtime, salle, demande);

  // None or an empty name leaves the module's own choice of device. A failed selection is only
  // logged, here and for the loudspeaker below, and publishing goes on.
  if (demande.micro && !demande.micro->empty()) {
    try {
      module->select_recording_device(*demande.micro);
    } catch (const std::exception& e) {
      journal()->warn("micro choisi indisponible, micro par défaut erreur={}", e.what());
    }
  }
  if (demande.haut_parleur && !demande.haut_parleur->empty()) {
    try {
      module->select_playout_device(*demande.haut_parleur);
    } catch (const std::exception& e) {
      journal()->warn("haut-parleur choisi indisponible erreur={}", e.what());
    }
  }
  auto piste = lk::LocalTrack::audio("micro", module);
  lk::TrackPublishOptions options;
  options.source = lk::TrackSource::microphone;
  // A failed publish is returned as an error; the tone replaces a missing module, not a failed
  // publish.
  if (auto echec = co_await publier(salle, piste, options))
    co_return Erreur{"publication audio impossible : " + *echec};
  journal()->info("micro publié par l'ADM natif");
  co_return MicroPublie{std::move(piste), std::move(module)};
}

}  // namespace soriel::media
