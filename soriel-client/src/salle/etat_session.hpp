#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "camera/capture_camera.hpp"
#include "ecran/partage.hpp"
#include "plateforme/livekit/audio_module.hpp"
#include "plateforme/livekit/media.hpp"
#include "plateforme/livekit/room.hpp"
#include "plateforme/verrou_fifo.hpp"
#include "pont/canal.hpp"

namespace soriel::salle {

// The stop flag of one conference's tasks: set once by the leave, read without a lock.
using Arret = std::shared_ptr<std::atomic<bool>>;

// One joined conference: what must live as long as the call. The tasks of the call (event loop,
// test sources, remote media) hold their own handles and are not kept here.
struct SessionSalle {
  std::shared_ptr<plateforme::livekit::LocalTrack> piste_micro;
  std::optional<std::string> id_camera;
  std::shared_ptr<plateforme::livekit::LocalTrack> piste_camera;
  std::shared_ptr<plateforme::livekit::VideoSource> source_camera;  // 1280 × 720
  std::optional<camera::ControleCamera> capture;                     // none while the camera is off
  std::shared_ptr<plateforme::livekit::Room> salle;
  Arret arret;
  pont::CanalImages images{nullptr};
  std::shared_ptr<plateforme::livekit::AudioModule> audio_natif;  // none with the test tone
  bool mode_test = false;
  std::optional<ecran::PartageEcran> ecran;  // the published screen share, if any
};

// The room's shared state: at most one joined conference. Every room and media command takes its
// place in line (`verrou.prendre_rang()`) as its call arrives and holds the lock for its whole
// run, network waits included, so commands act in the order the page sent them and each sees
// what the one before left.
struct EtatSession {
  plateforme::VerrouFifo verrou;
  std::optional<SessionSalle> session;  // read and changed only while holding `verrou`
};

}  // namespace soriel::salle
