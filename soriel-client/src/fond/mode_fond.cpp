/*
 * Turns the page's request into a background mode and holds the current one for the whole process
 * behind a mutex. A change takes its number first, may then spend time decoding a picture, and is
 * stored under that number. Readers get a copy of the mode that shares the picture by pointer, so
 * a later change does not disturb a frame in progress.
 */
#include "fond/mode_fond.hpp"

#include <atomic>
#include <cmath>
#include <mutex>

namespace soriel::fond {
namespace {

std::mutex verrou_mode;
ModeFond mode_courant;
std::uint64_t dernier_reglage_stocke = 0;
std::atomic<std::uint64_t> prochain_reglage{1};
std::atomic<std::uint64_t> prochaine_image{1};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> taille_image_fond(std::uint32_t largeur, std::uint32_t hauteur) {
  return taille_reduite(largeur, hauteur, COTE_MAX_IMAGE_FOND);
}

Resultat<ModeFond> lire_choix_fond(std::string_view mode, const std::optional<std::vector<std::uint8_t>>& image) {
  if (mode == "flou") return ModeFond{SorteFond::flou, nullptr};
  if (mode != "image") return ModeFond{};
  if (!image) return Erreur{"image manquante"};
  auto decodee = decoder_image(*image, COTE_MAX_IMAGE_FOND);
  if (!decodee) return Erreur{"image illisible : " + decodee.erreur()};
  auto fond = std::make_shared<ImageFond>();
  fond->largeur = decodee->largeur;
  fond->hauteur = decodee->hauteur;
  fond->pixels = std::move(decodee->pixels);
  fond->numero = prochaine_image++;
  return ModeFond{SorteFond::image, std::move(fond)};
}

std::uint64_t numeroter_reglage() { return prochain_reglage++; }

void stocker_mode_fond(ModeFond mode, std::uint64_t reglage) {
  std::lock_guard garde(verrou_mode);
  // If change 5 is still decoding when change 6 is stored, 5 arrives here, finds 6 and is dropped.
  if (reglage < dernier_reglage_stocke) return;
  dernier_reglage_stocke = reglage;
  mode_courant = std::move(mode);
}

void stocker_mode_fond(ModeFond mode) { stocker_mode_fond(std::move(mode), numeroter_reglage()); }

ModeFond lire_mode_fond() {
  std::lock_guard garde(verrou_mode);
  return mode_courant;
}

}  // namespace soriel::fond
