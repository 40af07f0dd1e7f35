#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "fond/decodage_image.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel::fond {

// The replacement picture, shared read-only by every source that shows it. `numero` tells two
// pictures apart even when their pixels are equal (the per-source cache is keyed on it).
struct ImageFond {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B, A
  std::uint64_t numero = 0;
};

enum class SorteFond { aucun, flou, image };

// The process-wide background choice, applied to every local video source.
struct ModeFond {
  SorteFond sorte = SorteFond::aucun;
  std::shared_ptr<const ImageFond> image;  // set for SorteFond::image only
};

// Pictures wider or taller than this are shrunk to fit a square of this side.
inline constexpr std::uint32_t COTE_MAX_IMAGE_FOND = 1920;

// The size a decoded picture is stored at.
std::pair<std::uint32_t, std::uint32_t> taille_image_fond(std::uint32_t largeur, std::uint32_t hauteur);

// Reads the page's choice: "image" (picture required), "flou", anything else is no effect. The
// error is the text the command answers ("image manquante", "image illisible : …").
Resultat<ModeFond> lire_choix_fond(std::string_view mode, const std::optional<std::vector<std::uint8_t>>& image);

// Changes are numbered when asked for; a change is stored only if no later-asked change was
// stored before it, so a slow picture cannot replace a choice made after it.
std::uint64_t numeroter_reglage();
void stocker_mode_fond(ModeFond mode, std::uint64_t reglage);
void stocker_mode_fond(ModeFond mode);

ModeFond lire_mode_fond();

}  // namespace soriel::fond
