/*
 * Runs the tasks that follow each remote track: audio becomes a level for the page's meters, video
 * becomes image packets on the page's channel. The launcher picks the task by the track's kind and
 * detaches it on the given executor. A video task also starts a statistics task, and the two share
 * counters. Time comes from the context's clock, and the tasks check the conference's stop flag,
 * shared with the event loop.
 */
#include "salle/media_distant.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <exception>

#include "journal.hpp"
#include "media/paquet_image.hpp"

namespace soriel::salle {

namespace lk = plateforme::livekit;
using namespace std::chrono_literals;

namespace {

auto journal() { return journal::module("soriel_client::salle"); }

// Whole milliseconds, truncated; a clock that went backwards gives 0.
std::uint64_t en_ms(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Whether `intervalle` has passed since `depuis`; a clock that went backwards has not moved on.
bool passe(std::chrono::steady_clock::time_point depuis, std::chrono::steady_clock::time_point maintenant,
           std::chrono::steady_clock::duration intervalle) {
  return maintenant >= depuis && maintenant - depuis >= intervalle;
}

}  // namespace

// The timer lives in the sleeping coroutine's frame, so it lasts until its wait ends.
Horloge horloge_reelle() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds duree) -> plateforme::Tache<void> {
            boost::asio::steady_timer minuterie(co_await boost::asio::this_coro::executor, duree);
            co_await minuterie.async_wait(boost::asio::use_awaitable);
          }};
}

// Raises the stored maximum without a lock. A failed exchange reloads `actuel`, and the test runs
// again: with 40 to store over 30, if another writer puts 50 first, the loop sees 50 and leaves
// it.
void CompteursVideoDistante::relever_envoi_max(std::uint64_t ms) {
  auto actuel = envoi_max_ms.load();
  while (ms > actuel && !envoi_max_ms.compare_exchange_weak(actuel, ms)) {
  }
}

// Root mean square of the samples, scaled so that a constant 32767 gives 1.0 and a constant 16384
// about 0.5. The sum is kept in double because squares of 16-bit samples soon overflow an int.
float niveau_trame(const std::vector<std::int16_t>& echantillons) {
  if (echantillons.empty()) return 0.0f;
  double somme = 0;
  for (const auto s : echantillons) somme += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(somme / static_cast<double>(echantillons.size())) / 32767.0);
}

// The state record gets every frame's level, the page only the highest since the last emission, so
// a short burst between two emissions still shows.
plateforme::Tache<void> niveau_audio_distant(ContexteMedia c, std::string source, std::shared_ptr<lk::RemoteTrack> piste) {
  lk::AudioStream flux(piste, 10);
  auto derniere_emission = c.horloge.maintenant();
  float crete = 0.0f;
  while (auto trame = co_await flux.next()) {
    // The flag is read only after a frame arrives, so a task waiting on a silent stream ends with
    // the next frame or with the stream itself.
    if (c.arret->load()) co_return;
    const auto maintenant = c.horloge.maintenant();
    const float niveau = niveau_trame(trame->samples);
    if (c.suivi) c.suivi->compter_trame_audio(source, niveau);
    if (niveau > crete) crete = niveau;  // a level that is not a number leaves the peak as it is
    if (passe(derniere_emission, maintenant, INTERVALLE_NIVEAU)) {
      pont::emettre_niveau(c.emetteur, {source, crete});
      crete = 0.0f;
      derniere_emission = maintenant;
    }
  }
}

plateforme::Tache<void> video_distante(ContexteMedia c, std::string source, std::shared_ptr<lk::RemoteTrack> piste,
                                       std::shared_ptr<CompteursVideoDistante> compteurs) {
  lk::VideoStream flux(piste, 1);
  // The first frame always passes, however soon it comes.
  auto dernier_envoi = c.horloge.maintenant() - 1s;
  const auto executeur = co_await boost::asio::this_coro::executor;
  // Detached, with its own handles on the track and counters: it may go on after this coroutine
  // returns, until the stop flag or its last cycle.
  boost::asio::co_spawn(executeur, stats_video_distante(c.horloge, c.arret, source, piste, compteurs),
                        [](std::exception_ptr erreur) {
                          if (erreur) journal()->error("statistiques vidéo interrompues");
                        });
  bool premiere = true;
  while (auto image = co_await flux.next()) {
    if (c.arret->load()) co_return;
    const auto recue = c.horloge.maintenant();
    if (premiere) {
      premiere = false;
      journal()->info("première image vidéo décodée identite={} largeur={}", source, image->width());
    }
    // Counts every decoded frame, before the rate limit; `vers_ui` counts only those past it, so
    // the logged gap between them shows how many were skipped.
    ++compteurs->flux;
    if (c.suivi)
      c.suivi->compter_image_video(source, static_cast<std::uint32_t>(image->width()),
                                   static_cast<std::uint32_t>(image->height()));
    // A frame that comes too soon is dropped, not queued, so the page never falls behind by a
    // backlog. It has already been counted above.
    if (!passe(dernier_envoi, recue, INTERVALLE_IMAGES)) continue;
    // Set to the arrival time, before converting and sending, so that a slow send does not add to
    // the spacing between images.
    dernier_envoi = recue;

    const auto t0 = recue;
    auto paquet = media::paquet_image(source, *image);
    image.reset();  // the decoder's buffer goes back before the page is waited on
    const auto t1 = c.horloge.maintenant();
    // A closed channel ends the task, since no later image could reach the page. A frame that gave
    // no packet does not.
    if (paquet && !c.images.envoyer(std::move(*paquet))) {
      journal()->warn("canal vers l'interface fermé identite={}", source);
      co_return;
    }
    ++compteurs->vers_ui;
    // Covers conversion and sending together; the warning also logs the conversion alone, which
    // tells which of the two was slow.
    const auto total = en_ms(c.horloge.maintenant() - t0);
    compteurs->relever_envoi_max(total);
    if (total > static_cast<std::uint64_t>(ENVOI_LENT.count()))
      journal()->warn("envoi d'image lent identite={} conversion_ms={} total_ms={}", source, en_ms(t1 - t0), total);
  }
}

// Sleeps before its first reading, and a failed request uses up its cycle, so the task always
// stops after CYCLES_STATS rounds at most.
plateforme::Tache<void> stats_video_distante(Horloge horloge, Arret arret, std::string source,
                                             std::shared_ptr<lk::RemoteTrack> piste,
                                             std::shared_ptr<const CompteursVideoDistante> compteurs) {
  for (int cycle = 0; cycle < CYCLES_STATS; ++cycle) {
    co_await horloge.dormir(PERIODE_STATS);
    if (arret->load()) co_return;
    std::vector<lk::InboundRtpStats> stats;
    try {
      stats = co_await piste->stats();
    } catch (const std::exception&) {
      continue;  // no receiver for the track, or the request was cancelled: nothing this time
    }
    for (const auto& s : stats)
      journal()->info(
          "stats vidéo reçue identite={} paquets={} images_recues={} images_decodees={} cles={} pli={} nack={} "
          "largeur={} flux={} vers_ui={} envoi_max_ms={}",
          source, s.packets_received, s.frames_received, s.frames_decoded, s.key_frames_decoded, s.pli_count,
          s.nack_count, s.frame_width, compteurs->flux.load(), compteurs->vers_ui.load(), compteurs->envoi_max_ms.load());
  }
}

void lancer_media_distant(const boost::asio::any_io_executor& executeur, ContexteMedia contexte, std::string source,
                          std::shared_ptr<lk::RemoteTrack> piste) {
  // Read before `piste` is moved into the task below.
  const bool video = piste->kind() == lk::TrackKind::video;
  // `source` is copied here, not moved, because the completion handler still needs it to name the
  // track in the log.
  auto tache = video ? video_distante(std::move(contexte), source, std::move(piste))
                     : niveau_audio_distant(std::move(contexte), source, std::move(piste));
  // A detached task has no caller to throw to, so its failure is logged here and the event loop
  // carries on.
  boost::asio::co_spawn(executeur, std::move(tache), [source](std::exception_ptr erreur) {
    if (!erreur) return;
    try {
      std::rethrow_exception(erreur);
    } catch (const std::exception& e) {
      journal()->error("média distant interrompu identite={} erreur={}", source, e.what());
    }
  });
}

// Has the shape of LanceurMedia, so the event loop can reach this code through its context's
// pointer. The task gets the loop's own stop flag, so one flag ends them all.
void lancer_media_de_la_boucle(ContexteBoucle& boucle, std::string source, std::shared_ptr<lk::RemoteTrack> piste) {
  lancer_media_distant(boucle.executeur, {boucle.emetteur, boucle.images, boucle.suivi, boucle.arret}, std::move(source),
                       std::move(piste));
}

}  // namespace soriel::salle
