#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "camera/capture_camera.hpp"
#include "plateforme/livekit/audio_module.hpp"
#include "plateforme/livekit/room.hpp"
#include "plateforme/runtime.hpp"
#include "pont/canal.hpp"
#include "soriel_commun/resultat.hpp"
#include "media/sources_test.hpp"

// Publishing this participant's camera and microphone in a joined room. (Requests are taken by
// reference: g++ 12 destroys a temporary argument of a co_await expression twice.)
namespace soriel::media {

inline constexpr int LARGEUR_CAMERA = 1280;
inline constexpr int HAUTEUR_CAMERA = 720;

// "720p" and "360p" cap the camera; anything else leaves the encoding to the library.
plateforme::livekit::TrackPublishOptions options_camera(const std::optional<std::string>& qualite);

struct CameraPubliee {
  std::shared_ptr<plateforme::livekit::VideoSource> source;
  std::shared_ptr<plateforme::livekit::LocalTrack> piste;
  std::optional<camera::ControleCamera> capture;
  bool active = false;  // a picture feeds it: the test pattern, or a capture started
};

struct DemandeCamera {
  std::optional<std::string> qualite;
  bool mode_test = false;
  bool camera_active = false;
  std::optional<std::string> id_camera;
  std::function<camera::ControleCamera(const std::optional<std::string>&,
                                       std::shared_ptr<plateforme::livekit::VideoSource>, pont::CanalImages)>
      demarrer_camera;
  pont::CanalImages images{nullptr};
  Arret arret;
  std::uint8_t empreinte = 7;
};

// The track "camera" on a 1280 × 720 source. In media test mode the test pattern feeds it;
// otherwise the camera's capture when it was asked on, else it stays published muted until the
// camera is turned on. Fails with
// "publication vidéo impossible : " and the library's text.
plateforme::Tache<Resultat<CameraPubliee>> publier_camera(plateforme::Runtime& runtime,
                                                          plateforme::livekit::Room& salle,
                                                          const DemandeCamera& demande);

struct MicroPublie {
  std::shared_ptr<plateforme::livekit::LocalTrack> piste;
  std::shared_ptr<plateforme::livekit::AudioModule> audio_natif;  // none with the test tone
};

struct DemandeMicro {
  std::optional<std::string> micro;
  std::optional<std::string> haut_parleur;
  bool mode_test = false;
  Arret arret;
  std::uint8_t empreinte = 7;
  // The platform audio module; fails with its text when there is none.
  std::function<std::shared_ptr<plateforme::livekit::AudioModule>()> obtenir_audio;
};

// The track "micro": the platform audio module's recording device, or the test tone in media test
// mode and when the module cannot be had. Fails with "publication audio impossible : " and the
// library's text.
plateforme::Tache<Resultat<MicroPublie>> publier_micro(plateforme::Runtime& runtime, plateforme::livekit::Room& salle,
                                                       const DemandeMicro& demande);

}  // namespace soriel::media
