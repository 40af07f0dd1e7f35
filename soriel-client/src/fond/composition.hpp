#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "fond/mode_fond.hpp"
#include "plateforme/livekit/media.hpp"

namespace soriel::fond {

inline constexpr int COTE_MASQUE = 256;
inline constexpr std::size_t TAILLE_MASQUE = COTE_MASQUE * COTE_MASQUE;

// The blurred copy of one plane (w × h, tight): 16 × 16 block means on a coarse grid, smoothed twice
// over 3 × 3 neighbourhoods, then bilinear upsampling. Its cost does not depend on the blur's reach.
std::vector<std::uint8_t> flouter_plan(const std::uint8_t* plan, int pas, int largeur, int hauteur);

// How much of the frame shows at a mask value: none at 0.3 or less, all at 0.7 or more, a smooth
// step between.
std::uint8_t alpha_masque(float m);

// One alpha byte per chroma sample (largeur × hauteur, tight), from the 256 × 256 person mask.
std::vector<std::uint8_t> grille_alpha(std::span<const float> masque, int largeur, int hauteur);

// The replacement picture at a frame size (W × H even): scaled to cover, centred, nearest sample,
// then converted to I420 and kept with the picture's number and the size it was made for.
struct FondCache {
  std::uint64_t image = 0;
  int largeur = 0;
  int hauteur = 0;
  std::vector<std::uint8_t> y, u, v;
};
FondCache preparer_image_fond(const ImageFond& image, int largeur, int hauteur);
// Its first step: the RGBA canvas of the picture scaled to cover largeur × hauteur.
std::vector<std::uint8_t> toile_couverture(const ImageFond& image, int largeur, int hauteur);

// The frame where the alpha grid says so, the background elsewhere; a new frame of the frame's
// size rounded down to even, with tight strides.
plateforme::livekit::VideoFrame composer(const plateforme::livekit::VideoFrame& image, std::span<const std::uint8_t> alpha,
                          const std::uint8_t* fond_y, const std::uint8_t* fond_u, const std::uint8_t* fond_v);

}  // namespace soriel::fond
