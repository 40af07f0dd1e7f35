#include "ecran/partage.hpp"

namespace soriel::ecran {

namespace lk = plateforme::livekit;

lk::TrackPublishOptions options_partage() {
  lk::TrackPublishOptions o;
  o.source = lk::TrackSource::screen_share;
  o.video_encoding = lk::VideoEncoding{3'000'000, 15};
  o.simulcast = false;
  return o;
}

plateforme::Tache<void> arreter_partage(lk::Room& salle, PartageEcran partage) {
  partage.arret->store(true);
  try {
    co_await salle.unpublish_track(partage.sid);
  } catch (const std::exception&) {
    // Already gone with the server, or the room closing: the share has ended all the same.
  }
}

plateforme::Tache<Resultat<PartageEcran>> demarrer_partage(plateforme::Runtime& runtime, lk::Room& salle,
                                                           std::optional<std::uint64_t> id, bool fenetre,
                                                           FabriqueCapteur fabrique) {
  auto source = std::make_shared<lk::VideoSource>(LARGEUR_PARTAGE, HAUTEUR_PARTAGE, true);
  // The start is awaited on the blocking pool: the runtime's workers never wait the 5 s. A named
  // lambda: g++ 12 destroys a temporary one twice, and the source with its last owner.
  auto lancer = [id, fenetre, source, fabrique = std::move(fabrique)]() mutable {
    return lancer_capture_ecran(id, fenetre, source, std::move(fabrique));
  };
  auto depart = co_await runtime.bloquant(std::move(lancer));
  if (auto* erreur = std::get_if<std::string>(&depart)) co_return Erreur{*erreur};
  auto arret = std::get<std::shared_ptr<std::atomic<bool>>>(depart);
  auto piste = lk::LocalTrack::video("ecran", source);
  std::string echec;
  try {
    auto publication = co_await salle.publish_track(piste, options_partage());
    co_return PartageEcran{piste, publication.sid, source, arret};
  } catch (const std::exception& e) {
    echec = e.what();
  }
  arret->store(true);
  co_return Erreur{"publication de l'écran impossible : " + echec};
}

}  // namespace soriel::ecran
