#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ecran/capture_ecran.hpp"
#include "plateforme/livekit/room.hpp"
#include "plateforme/runtime.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel::ecran {

// A published screen share: the track "ecran", its source and its capture's stop flag.
struct PartageEcran {
  std::shared_ptr<plateforme::livekit::LocalTrack> piste;
  std::string sid;
  std::shared_ptr<plateforme::livekit::VideoSource> source;
  std::shared_ptr<std::atomic<bool>> arret;
};

// The source a share is declared at, and what its track is published with.
inline constexpr int LARGEUR_PARTAGE = 1920;
inline constexpr int HAUTEUR_PARTAGE = 1080;
plateforme::livekit::TrackPublishOptions options_partage();

// Stops the capture, then takes the track down and waits (its failure changes nothing).
plateforme::Tache<void> arreter_partage(plateforme::livekit::Room& salle, PartageEcran partage);

// Starts the capture of the chosen screen or window (its start waited for on the blocking pool,
// at most 5 s) and publishes it; the share, or the error text. Nothing is left running on failure.
plateforme::Tache<Resultat<PartageEcran>> demarrer_partage(plateforme::Runtime& runtime,
                                                                  plateforme::livekit::Room& salle,
                                                                  std::optional<std::uint64_t> id, bool fenetre,
                                                                  FabriqueCapteur fabrique = capteur_x11);

}  // namespace soriel::ecran
