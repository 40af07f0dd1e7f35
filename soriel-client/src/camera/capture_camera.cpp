/*
 * Runs a camera on its own thread, feeding a video source and the page's preview. demarrer_camera
 * starts the thread and returns a ControleCamera sharing a stop flag with it; boucle_camera opens
 * the device, then reads, converts, applies the background and delivers each picture until the
 * flag is set. Releasing the control sets the flag and joins the thread.
 */
#include "camera/capture_camera.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>

#include "camera/conversion.hpp"
#include "fond/etat_fond.hpp"
#include "journal.hpp"
#include "media/paquet_image.hpp"

namespace soriel::camera {

namespace {

namespace cap = plateforme::capture;
using Horloge = std::chrono::steady_clock;

auto journal() { return journal::module("soriel_client::camera"); }

// Request 1, then 2; the formats the conversion knows, in its order of preference.
const std::vector<cap::PixelFormat> FORMATS_ACCEPTES = {cap::PixelFormat::Mjpeg, cap::PixelFormat::Nv12,
                                                        cap::PixelFormat::Yuyv,  cap::PixelFormat::Rgb24,
                                                        cap::PixelFormat::Bgr24, cap::PixelFormat::Grey};

// Asks first for the format closest to 1280 × 720 at 30 with Mjpeg, then for the highest rate at
// any size. If the second request fails too, its error goes to the caller.
std::unique_ptr<cap::Camera> ouvrir(const std::shared_ptr<cap::Kernel>& noyau, const cap::CameraChoice& choix) {
  try {
    return cap::Camera::open(noyau, choix,
                             {cap::FormatRequest::Kind::Closest, 1280, 720, 30, cap::PixelFormat::Mjpeg, FORMATS_ACCEPTES});
  } catch (const cap::Error&) {
    return cap::Camera::open(noyau, choix,
                             {cap::FormatRequest::Kind::HighestRate, 0, 0, 0, std::nullopt, FORMATS_ACCEPTES});
  }
}

// Sleeps `duree` in short steps, so that a stop is seen at once.
void pause_interruptible(std::chrono::milliseconds duree, const std::atomic<bool>& arret) {
  const auto fin = Horloge::now() + duree;
  while (!arret.load() && Horloge::now() < fin)
    std::this_thread::sleep_for(std::min<Horloge::duration>(std::chrono::milliseconds(10), fin - Horloge::now()));
}

// The loop; answers the error text that ended it, none for a stop.
std::optional<std::string> boucle_camera(const std::optional<std::string>& camera, plateforme::livekit::VideoSource& source,
                                         const pont::CanalImages& images, const std::atomic<bool>& arret,
                                         const std::shared_ptr<cap::Kernel>& noyau) {
  std::unique_ptr<cap::Camera> cam;
  try {
    cam = ouvrir(noyau, choix_camera(camera));
    cam->start_stream();
  } catch (const cap::Error& e) {
    return e.what();
  }
  journal()->info("caméra ouverte format={}", cam->describe());
  fond::EtatFond etat_fond;  // fresh for each capture
  ConvertisseurCamera convertisseur;
  const auto debut = Horloge::now();
  std::uint64_t n = 0;
  // Zero until a read fails. Failures in a row then wait 10, 20, 40 ms and so on up to
  // ATTENTE_IMAGE; a read that does not throw, even one without a picture, starts over.
  auto repli = std::chrono::milliseconds(0);
  while (!arret.load()) {
    std::optional<cap::Frame> image;
    try {
      image = cam->read(ATTENTE_IMAGE);
      repli = std::chrono::milliseconds(0);
    } catch (const cap::Error& e) {
      journal()->debug("image perdue erreur={}", e.what());
      // A failing device is asked again less and less often, never in a tight loop.
      repli = std::clamp(repli * 2, std::chrono::milliseconds(10), ATTENTE_IMAGE);
      pause_interruptible(repli, arret);
      continue;
    }
    if (!image) continue;  // nothing within the wait: read the stop flag again
    auto i420 = convertisseur.convertir(*image);
    if (!i420) continue;
    const auto sortie = fond::appliquer_fond(etat_fond, *i420);
    // Counted from `debut` on the steady clock, so timestamps do not jump when the system time is
    // changed.
    const auto ecoule = std::chrono::duration_cast<std::chrono::microseconds>(Horloge::now() - debut);
    source.capture_frame(sortie, ecoule.count());
    // The source gets every converted picture, the page every second one (n = 0, 2, 4). Skipped
    // pictures do not advance `n`.
    if (n % 2 == 0)
      if (auto paquet = media::paquet_image("moi", sortie)) images.envoyer(std::move(*paquet));  // a closed page changes nothing
    ++n;
  }
  // Reached only through the stop flag: read errors stay inside the loop.
  cam->stop_stream();
  return std::nullopt;
}

}  // namespace

ControleCamera& ControleCamera::operator=(ControleCamera&& autre) noexcept {
  if (this != &autre) {
    // The thread held so far must be joined first, since assigning over a joinable std::thread
    // ends the program.
    liberer();
    arret_ = std::move(autre.arret_);
    fil_ = std::move(autre.fil_);
  }
  return *this;
}

// The flag is set before the join, which would otherwise wait for a loop that never ends. Calling
// it again is harmless, and a moved-from control has no thread to join. It must not run on the
// camera thread, which cannot join itself.
void ControleCamera::liberer() noexcept {
  if (arret_) arret_->store(true);
  if (fil_ && fil_->joinable()) fil_->join();
  fil_.reset();
}

// No name means index 0, and "2" or "+2" means index 2. Other text is handed on unchanged, as is
// "4294967296": all digits, but too large for 32 bits.
cap::CameraChoice choix_camera(const std::optional<std::string>& camera) {
  if (!camera) return std::uint32_t{0};
  std::string_view t = *camera;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::uint32_t indice = 0;
  const bool chiffres = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (chiffres) {
    const auto [fin, erreur] = std::from_chars(t.data(), t.data() + t.size(), indice);
    if (erreur == std::errc() && fin == t.data() + t.size()) return indice;
  }
  return *camera;
}

ControleCamera demarrer_camera(const std::optional<std::string>& camera, std::shared_ptr<plateforme::livekit::VideoSource> source,
                               pont::CanalImages images, std::shared_ptr<cap::Kernel> noyau) {
  // Owned by both the control and the thread, so it stays valid whichever ends first.
  auto arret = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::thread> fil;
  try {
    // The thread owns its copies, so the caller's arguments may go away while it runs.
    fil.emplace([camera, source = std::move(source), images = std::move(images), arret, noyau = std::move(noyau)] {
      pthread_setname_np(pthread_self(), "camera");
      std::optional<std::string> erreur;
      // Exceptions other than the capture errors handled in the loop end here as a log line;
      // leaving the thread function, they would end the program.
      try {
        erreur = boucle_camera(camera, *source, images, *arret, noyau);
      } catch (const std::exception& e) {
        erreur = e.what();
      }
      if (erreur) journal()->warn("caméra arrêtée erreur={}", *erreur);
    });
  } catch (const std::system_error&) {
    // No thread: the control stops nothing, the capture simply never runs.
  }
  return ControleCamera(std::move(arret), std::move(fil));
}

}  // namespace soriel::camera
