#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plateforme/livekit/media.hpp"
#include "plateforme/runtime.hpp"
#include "pont/canal.hpp"
#include "pont/evenements.hpp"
#include "salle/boucle.hpp"
#include "salle/etat_session.hpp"
#include "suivi/etat_suivi.hpp"

// What the call does with the others' media: their loudness for the speaking tile, their video for
// the page, and the receiver's statistics in the log.
namespace soriel::salle {

// The monotonic time the tasks measure with, and their sleep; tests put a clock of their own here.
struct Horloge {
  std::function<std::chrono::steady_clock::time_point()> maintenant;
  std::function<plateforme::Tache<void>(std::chrono::milliseconds)> dormir;
};
Horloge horloge_reelle();

// Shared by one remote video's task (which writes) and its statistics task (which reads).
struct CompteursVideoDistante {
  std::atomic<std::uint64_t> flux{0};          // frames taken from the stream
  std::atomic<std::uint64_t> vers_ui{0};       // frames past the rate limit (with or without a packet)
  std::atomic<std::uint64_t> envoi_max_ms{0};  // longest preparation and send of one frame
  void relever_envoi_max(std::uint64_t ms);
};

// What every remote media task of one call works with.
struct ContexteMedia {
  pont::Emetteur& emetteur;
  pont::CanalImages images;
  suivi::HandleSuivi suivi;
  Arret arret;
  Horloge horloge = horloge_reelle();
};

inline constexpr auto INTERVALLE_NIVEAU = std::chrono::milliseconds(100);
inline constexpr auto INTERVALLE_IMAGES = std::chrono::milliseconds(30);
inline constexpr auto ENVOI_LENT = std::chrono::milliseconds(200);  // above this a send is reported
inline constexpr auto PERIODE_STATS = std::chrono::seconds(5);
inline constexpr int CYCLES_STATS = 8;

// The root mean square of 16-bit samples, full scale 1; 0 without samples.
float niveau_trame(const std::vector<std::int16_t>& echantillons);

// `source`: the participant's identity, followed by "#ecran" for a screen share.
// Sends the loudest level of each 100 ms to the page while frames arrive.
plateforme::Tache<void> niveau_audio_distant(ContexteMedia contexte, std::string source,
                                             std::shared_ptr<plateforme::livekit::RemoteTrack> piste);
// Sends the decoded frames to the page, at most one every 30 ms, and starts the statistics task,
// which reads the same counters.
plateforme::Tache<void> video_distante(
    ContexteMedia contexte, std::string source, std::shared_ptr<plateforme::livekit::RemoteTrack> piste,
    std::shared_ptr<CompteursVideoDistante> compteurs = std::make_shared<CompteursVideoDistante>());
// Logs the receiver's statistics every 5 s, eight times.
plateforme::Tache<void> stats_video_distante(Horloge horloge, Arret arret, std::string source,
                                             std::shared_ptr<plateforme::livekit::RemoteTrack> piste,
                                             std::shared_ptr<const CompteursVideoDistante> compteurs);

// Starts the task that fits the track's kind, detached.
void lancer_media_distant(const boost::asio::any_io_executor& executeur, ContexteMedia contexte, std::string source,
                          std::shared_ptr<plateforme::livekit::RemoteTrack> piste);
// The same from the room's event loop (its `lancer_media`).
void lancer_media_de_la_boucle(ContexteBoucle& boucle, std::string source,
                               std::shared_ptr<plateforme::livekit::RemoteTrack> piste);

}  // namespace soriel::salle
