/*
 * Applies the chosen background to the frames of one source, using state kept from frame to frame.
 * The first frame that needs an effect loads the segmentation; frames then offer themselves to the
 * worker, take the mask as it stands and are composited over blurred planes or a cached picture. A
 * failed load or a worker that gave up sets echec, after which the source's frames come back
 * unaltered whatever the mode.
 */
#include "fond/etat_fond.hpp"

#include <chrono>
#include <cmath>

#include "fond/mode_fond.hpp"
#include "journal.hpp"
#include "suivi/notes_test.hpp"

namespace soriel::fond {
namespace {

// One decimal, as a JSON number printed without float noise; null when not finite.
pont::Json dixiemes(float ms) {
  const pont::JsonOrdonne v = pont::f32(std::round(ms * 10.0f) / 10.0f);
  return v.is_null() ? pont::Json(nullptr) : pont::Json(v.get<double>());
}

}  // namespace

plateforme::livekit::VideoFrame appliquer_fond(EtatFond& etat, const plateforme::livekit::VideoFrame& image) {
  const ModeFond mode = lire_mode_fond();
  if (mode.sorte == SorteFond::aucun) return image;

  // echec keeps a failed load from being tried again on each frame.
  if (!etat.lien_detourage && !etat.echec) {
    etat.lien_detourage = etat.charger();
    if (etat.lien_detourage) {
      std::fill(etat.masque_local.begin(), etat.masque_local.end(), 0.0f);
      etat.moyenne_ms = 0;
      etat.fond_cache.reset();
    } else {
      etat.echec = true;
    }
  }
  if (etat.lien_detourage && etat.lien_detourage->abandonne()) {
    journal::module("soriel_client::fond")->info("fond désactivé pour cette source après des échecs du détourage");
    etat.lien_detourage.reset();
    etat.echec = true;
  }
  if (!etat.lien_detourage) return image;

  const auto debut = std::chrono::steady_clock::now();
  plateforme::livekit::VideoFrame resultat = image;
  // Smaller frames pass through unaltered, but still count towards the periodic notes.
  if (image.width() >= 32 && image.height() >= 32) {
    const int W = image.width() & ~1, H = image.height() & ~1;
    etat.lien_detourage->proposer_image(image);
    etat.lien_detourage->copier_masque(etat.masque_local);
    const auto alpha = grille_alpha(etat.masque_local, W / 2, H / 2);

    if (mode.sorte == SorteFond::flou) {
      const auto y = flouter_plan(image.data_y(), image.stride_y(), W, H);
      const auto u = flouter_plan(image.data_u(), image.stride_u(), W / 2, H / 2);
      const auto v = flouter_plan(image.data_v(), image.stride_v(), W / 2, H / 2);
      resultat = composer(image, alpha, y.data(), u.data(), v.data());
    } else {
      auto& cache = etat.fond_cache;
      // The prepared planes fit one picture at one size, so a new picture number or a resized
      // frame rebuilds them; otherwise they are reused.
      if (!cache || cache->image != mode.image->numero || cache->largeur != W || cache->hauteur != H)
        cache = preparer_image_fond(*mode.image, W, H);
      resultat = composer(image, alpha, cache->y.data(), cache->u.data(), cache->v.data());
    }

    const std::chrono::duration<float, std::milli> duree = std::chrono::steady_clock::now() - debut;
    const float t = duree.count();
    // Zero means no measure yet, so the first one is taken whole. After that an average of 10 ms
    // and a frame of 30 ms give 1.5 + 9.5 = 11 ms.
    etat.moyenne_ms = etat.moyenne_ms == 0 ? t : 0.05f * t + 0.95f * etat.moyenne_ms;
  }

  ++etat.compteur;
  if (etat.compteur % PERIODE_NOTES_FOND == 0) {
    suivi::ajouter_note("fond_ms", dixiemes(etat.moyenne_ms));
    suivi::ajouter_note("fond_images", etat.compteur);
  }
  return resultat;
}

}  // namespace soriel::fond
