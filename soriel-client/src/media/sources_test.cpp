/*
 * Generates a synthetic audio and video feed. Two timer-paced coroutines run until the shared stop
 * flag is set: one pushes tone frames into an audio source, the other renders a pattern, applies
 * the background effect, and feeds a video source and the page. The frame generators depend only
 * on their arguments; the tone's phase is owned by the audio loop and handed back in for each
 * frame. Frame numbers count frames made, not elapsed time, so a late tick slows the pattern
 * instead of skipping part of it.
 */
#include "media/sources_test.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "fond/etat_fond.hpp"
#include "media/paquet_image.hpp"

namespace soriel::media {
namespace {

using Horloge = std::chrono::steady_clock;

// A periodic timer whose first tick is immediate. After a delay it ticks at once and keeps its
// period from there rather than bursting to catch up.
class Cadence {
 public:
  Cadence(boost::asio::any_io_executor executeur, Horloge::duration periode)
      : minuterie_(std::move(executeur)), periode_(periode), prochain_(Horloge::now()) {}

  plateforme::Tache<void> attendre() {
    minuterie_.expires_at(prochain_);
    co_await minuterie_.async_wait(boost::asio::use_awaitable);
    // With a 10 ms period, a tick due at 30 but reached at 57 leaves the next one due at 57 rather
    // than 40, and the one after it at 67.
    prochain_ = std::max(prochain_ + periode_, Horloge::now());
  }

 private:
  boost::asio::steady_timer minuterie_;
  Horloge::duration periode_;
  Horloge::time_point prochain_;
};

}  // namespace

// Byte order counts, and an empty name gives 7. For "A" (65), 7 × 31 + 65 = 282, which the cast
// reduces to 26.
std::uint8_t empreinte_nom(std::string_view nom) {
  std::uint8_t h = 7;
  for (unsigned char octet : nom) h = static_cast<std::uint8_t>(h * 31 + octet);
  return h;
}

std::array<std::int16_t, ECHANTILLONS_BIP> trame_bip(std::uint64_t n, float frequence, float& phase) {
  std::array<std::int16_t, ECHANTILLONS_BIP> trame{};
  // A frame of 480 samples at 48 kHz lasts 10 ms, so frames 0 to 29 of each hundred sound and the
  // other 70 keep their initial zeros.
  const bool sonore = n % 100 <= 29;
  const float pas = frequence * DEUX_PI / 48000.0f;
  for (auto& echantillon : trame) {
    if (sonore)
      echantillon = static_cast<std::int16_t>(std::clamp(std::sin(phase) * 6000.0f, -32768.0f, 32767.0f));
    // Wrapping at a full turn keeps the phase small, so that adding the tiny step does not lose
    // float precision over a long run.
    phase = std::fmod(phase + pas, DEUX_PI);
  }
  return trame;
}

VideoFrame image_mire(std::uint64_t n, std::uint8_t empreinte) {
  auto image = VideoFrame(LARGEUR_MIRE, HAUTEUR_MIRE);
  const int barre = static_cast<int>((12 * n) % LARGEUR_MIRE);
  // The bar is cut at the right edge, never written past the row: at n = 106 it starts at 1272 and
  // is 8 pixels wide, at n = 107 it starts again at 4.
  const int fin_barre = std::min(barre + 80, LARGEUR_MIRE);
  for (int y = 0; y < HAUTEUR_MIRE; ++y) {
    std::uint8_t* ligne = image.data_y() + static_cast<std::ptrdiff_t>(y) * image.stride_y();
    const auto g = static_cast<std::uint8_t>(y * 100 / 720 + 60);
    if (y <= HAUTEUR_MIRE - 160) {
      std::memset(ligne, g, LARGEUR_MIRE);
    } else {
      for (int case_x = 0; case_x < LARGEUR_MIRE / 80; ++case_x) {
        // Neighbouring tiles differ by one in k, so its parity alternates along both axes, and n /
        // 15 swaps the two shades every 15 frames.
        const std::uint64_t k = n / 15 + static_cast<std::uint64_t>(y / 80) + static_cast<std::uint64_t>(case_x);
        std::memset(ligne + case_x * 80, k % 2 == 1 ? g : 180, 80);
      }
    }
    std::memset(ligne + barre, 235, static_cast<std::size_t>(fin_barre - barre));
  }
  // Halving and adding 64 keeps both chroma values within 64 to 191. Byte 26 gives u = 77 and v =
  // 78 / 2 + 64 = 103.
  const auto u = static_cast<std::uint8_t>(empreinte / 2 + 64);
  const auto v = static_cast<std::uint8_t>((3 * empreinte) % 256 / 2 + 64);
  for (int y = 0; y < image.chroma_height(); ++y) {
    std::memset(image.data_u() + static_cast<std::ptrdiff_t>(y) * image.stride_u(), u, static_cast<std::size_t>(image.chroma_width()));
    std::memset(image.data_v() + static_cast<std::ptrdiff_t>(y) * image.stride_v(), v, static_cast<std::size_t>(image.chroma_width()));
  }
  return image;
}

plateforme::Tache<void> bip_de_test(Arret arret, float frequence, std::shared_ptr<AudioSource> source) {
  Cadence cadence(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(10));
  float phase = 0;
  // The flag is read before the wait, so one more frame may still go out after a stop.
  for (std::uint64_t n = 0; !arret->load(); ++n) {
    co_await cadence.attendre();
    const auto trame = trame_bip(n, frequence, phase);
    plateforme::livekit::AudioFrame audio;
    audio.samples.assign(trame.begin(), trame.end());
    try {
      co_await source->capture_frame(std::move(audio));
    } catch (const std::exception&) {
      co_return;  // the source is closed: the track stays published and silent
    }
  }
}

plateforme::Tache<void> video_de_test(plateforme::Runtime& runtime, std::shared_ptr<VideoSource> source,
                                      pont::CanalImages canal, Arret arret, std::uint8_t empreinte) {
  const auto debut = Horloge::now();
  Cadence cadence(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(33));
  auto etat_fond = std::make_unique<fond::EtatFond>();
  for (std::uint64_t n = 0; !arret->load(); ++n) {
    co_await cadence.attendre();
    struct Produit {
      VideoFrame image;
      std::optional<std::vector<std::uint8_t>> paquet;
    };
    // The effect's state carries over from frame to frame. The coroutine stays suspended while the
    // job borrows it, so two frames never use it at once.
    fond::EtatFond& etat = *etat_fond;
    Produit produit = co_await runtime.bloquant([&etat, n, empreinte] {
      Produit p{fond::appliquer_fond(etat, image_mire(n, empreinte)), std::nullopt};
      if (n % 2 == 0) p.paquet = paquet_image("moi", p.image);
      return p;
    });
    const auto horodatage = std::chrono::duration_cast<std::chrono::microseconds>(Horloge::now() - debut);
    source->capture_frame(produit.image, horodatage.count());
    if (produit.paquet) canal.envoyer(std::move(*produit.paquet));  // a closed page is no reason to stop
  }
  // Ending the pattern's segmentation worker waits for its inference: not on a runtime worker.
  // (Only trivially destructible captures in a co_await expression: g++ 12 may destroy its
  // temporaries twice.)
  fond::EtatFond* a_liberer = etat_fond.release();
  co_await runtime.bloquant([a_liberer] { delete a_liberer; });
}

}  // namespace soriel::media
