#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fond/composition.hpp"
#include "fond/detourage.hpp"
#include "plateforme/livekit/media.hpp"

namespace soriel::fond {

// The background state of one local video source (a camera capture, the test pattern), owned by
// that source's thread or task. Releasing it ends the source's segmentation worker.
struct EtatFond {
  std::unique_ptr<LienDetourage> lien_detourage;
  bool echec = false;
  std::vector<float> masque_local = std::vector<float>(TAILLE_MASQUE, 0.0f);
  std::optional<FondCache> fond_cache;
  float moyenne_ms = 0;
  std::uint64_t compteur = 0;

  // How the segmentation is loaded; the embedded model unless a test says otherwise.
  std::function<std::unique_ptr<LienDetourage>()> charger = [] { return charger_detourage(); };
};

// Composites one frame with the process-wide background mode: the same frame when nothing is
// done, otherwise a new frame of the same size rounded down to even. Never waits for the
// segmentation: the latest mask is used.
plateforme::livekit::VideoFrame appliquer_fond(EtatFond& etat, const plateforme::livekit::VideoFrame& image);

// Every this many counted frames, the effect writes its timing notes "fond_ms" and "fond_images".
inline constexpr std::uint64_t PERIODE_NOTES_FOND = 60;

}  // namespace soriel::fond
