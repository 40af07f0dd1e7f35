/*
 * Lists what can be shared and runs a screen or window capture on a detached thread. The launcher
 * and the thread share two objects: a promise that carries the start's outcome once, and a stop
 * flag that ends the capture loop. The thread makes its capturer, selects the source, answers,
 * then turns each captured picture into I420 and hands it to the video source until the flag is
 * set.
 */
#include "ecran/capture_ecran.hpp"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <libyuv.h>
#include <thread>

#include "journal.hpp"

namespace soriel::ecran {

namespace {

namespace cap = plateforme::capture;
using plateforme::livekit::VideoFrame;
using Horloge = std::chrono::steady_clock;

auto journal() { return journal::module("soriel_client::ecran"); }

using Reponse = std::promise<std::optional<std::string>>;

// Answers exactly once on each path that returns before the loop: an error text, or an empty
// optional once the source is settled. An exception thrown earlier leaves the promise unanswered.
void capturer(std::optional<std::uint64_t> id, bool fenetre,
                       std::shared_ptr<plateforme::livekit::VideoSource> source,
                       std::shared_ptr<std::atomic<bool>> arret, std::shared_ptr<Reponse> reponse,
                       FabriqueCapteur fabrique) {
  auto capteur = fabrique(fenetre ? cap::SourceKind::Window : cap::SourceKind::Screen);
  if (!capteur) return reponse->set_value(ECRAN_INDISPONIBLE);
  const auto liste = capteur->sources();
  if (id) {
    // Only what the user chose is shared: a source gone since the list was shown is an error.
    if (!capteur->select(*id)) return reponse->set_value(fenetre ? FENETRE_DISPARUE : ECRAN_DISPARU);
  } else if (!liste.empty()) {
    capteur->select(liste.front().id);
  } else if (fenetre) {
    return reponse->set_value(AUCUNE_FENETRE);
  }
  // Frame timestamps count from here in microseconds, on a steady clock that changes to the system
  // time do not move.
  const auto debut = Horloge::now();
  reponse->set_value(std::nullopt);  // lost when the command has stopped waiting
  while (!arret->load()) {
    const auto t0 = Horloge::now();
    capteur->capture([&](cap::CaptureResult r, const cap::DesktopFrame* f) {
      // Failed captures are skipped: only the stop flag ends a share.
      if (arret->load() || r != cap::CaptureResult::Success || !f) return;
      auto image = image_ecran(*f);
      if (!image) return;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Horloge::now() - debut);
      source->capture_frame(*image, us.count());
    });
    const auto e = Horloge::now() - t0;
    // The capture's own time is taken out of the period: after 20 ms of work the loop sleeps about
    // 46 ms. One that took longer than 66 ms is followed at once by the next, with no catching up.
    if (e <= PERIODE_CAPTURE) {
      // Sleep in short steps so that a stop is taken at once.
      const auto fin = t0 + PERIODE_CAPTURE;
      // If the deadline passes between the test and the subtraction, the duration is negative and
      // sleep_for returns at once.
      while (!arret->load() && Horloge::now() < fin)
        std::this_thread::sleep_for(std::min<Horloge::duration>(std::chrono::milliseconds(10), fin - Horloge::now()));
    }
  }
  journal()->info("capture d'écran arrêtée");
}

void fil_capture_ecran(std::optional<std::uint64_t> id, bool fenetre,
                       std::shared_ptr<plateforme::livekit::VideoSource> source,
                       std::shared_ptr<std::atomic<bool>> arret, std::shared_ptr<Reponse> reponse,
                       FabriqueCapteur fabrique) {
  // Linux allows at most 15 characters in a thread name; a longer one would be refused.
  pthread_setname_np(pthread_self(), "capture-ecran");
  // An exception leaving a thread's function would end the whole process, so it stops here.
  // `reponse` is copied rather than moved, but all copies die with the thread, which breaks an
  // unanswered promise.
  try {
    capturer(id, fenetre, std::move(source), std::move(arret), reponse, std::move(fabrique));
  } catch (const std::exception& e) {
    // Before the start answer, the command hears that the capture does not answer.
    journal()->warn("capture d'écran interrompue erreur={}", e.what());
  }
}

}  // namespace

std::unique_ptr<cap::DesktopCapturer> capteur_x11(cap::SourceKind sorte) { return cap::create_x11_capturer(sorte, true); }

std::vector<SourceEcran> sources_ecran(const FabriqueCapteur& fabrique) {
  std::vector<SourceEcran> r;
  for (const auto sorte : {cap::SourceKind::Screen, cap::SourceKind::Window}) {
    const auto capteur = fabrique(sorte);
    if (!capteur) continue;
    const bool fenetre = sorte == cap::SourceKind::Window;
    int n = 0;
    for (const auto& s : capteur->sources()) {
      // Titled screens count too: when only the second of two screens lacks a title, it is still
      // "Écran 2".
      ++n;
      r.push_back({s.id, !fenetre && s.title.empty() ? "Écran " + std::to_string(n) : s.title, fenetre});
    }
  }
  return r;
}

pont::JsonOrdonne serialiser_sources_ecran(const std::vector<SourceEcran>& sources) {
  pont::JsonOrdonne t = pont::JsonOrdonne::array();
  for (const auto& s : sources) {
    pont::JsonOrdonne j;
    j["id"] = s.id;
    j["titre"] = s.titre;
    j["fenetre"] = s.fenetre;
    t.push_back(std::move(j));
  }
  return t;
}

std::optional<VideoFrame> image_ecran(const cap::DesktopFrame& f) {
  if (f.width <= 1 || f.height <= 1 || !f.data) return std::nullopt;
  const int w = f.width & ~1, h = f.height & ~1;
  VideoFrame image(w, h);
  // libyuv's ARGB is B, G, R, A in memory, the reverse of the camera code's ABGR.
  libyuv::ARGBToI420(f.data, f.stride, image.data_y(), image.stride_y(), image.data_u(), image.stride_u(),
                     image.data_v(), image.stride_v(), w, h);
  return image;
}

// The caller gets the very flag the thread reads. Dropping it stops nothing, since the thread
// holds its own reference: it has to be set to true.
std::variant<std::shared_ptr<std::atomic<bool>>, std::string> lancer_capture_ecran(
    std::optional<std::uint64_t> id, bool fenetre, std::shared_ptr<plateforme::livekit::VideoSource> source,
    FabriqueCapteur fabrique, std::chrono::milliseconds attente) {
  auto arret = std::make_shared<std::atomic<bool>>(false);
  auto reponse = std::make_shared<Reponse>();
  auto demarrage = reponse->get_future();
  try {
    // Nothing waits for this thread: it ends when its stop flag is set.
    std::thread(fil_capture_ecran, id, fenetre, std::move(source), arret, reponse, std::move(fabrique)).detach();
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  reponse.reset();  // a thread that ends without answering breaks the promise
  // Giving up does not end the thread, which may still be blocked in its start; it owns all it
  // uses, so returning here is possible.
  if (demarrage.wait_for(attente) != std::future_status::ready) {
    arret->store(true);  // a capture that starts late ends at its first check
    return std::string(ECRAN_MUET);
  }
  try {
    // Three outcomes: a text is a refusal from the thread, an empty optional is a successful
    // start, and a broken promise throws.
    if (auto erreur = demarrage.get()) return *erreur;
  } catch (const std::future_error&) {
    return std::string(ECRAN_MUET);
  }
  return arret;
}

}  // namespace soriel::ecran
