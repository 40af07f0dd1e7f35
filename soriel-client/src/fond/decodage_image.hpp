#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "soriel_commun/resultat.hpp"

namespace soriel::fond {

// A decoded picture: R, G, B, A per pixel, rows from the top, no padding.
struct ImageRgba {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  std::vector<std::uint8_t> pixels;
};

// No picture may declare more pixels than this much memory would hold as RGBA, nor a side longer
// than COTE_MAX_DECODAGE: both are checked on the header, before anything is allocated.
inline constexpr std::uint64_t LIMITE_DECODAGE = 512ull * 1024 * 1024;
inline constexpr std::uint32_t COTE_MAX_DECODAGE = 1000000;

// The size of a picture shrunk to fit within `cote_max` × `cote_max`, proportions kept (each side
// rounded, at least 1); unchanged when it already fits.
std::pair<std::uint32_t, std::uint32_t> taille_reduite(std::uint32_t largeur, std::uint32_t hauteur,
                                                       std::uint32_t cote_max);

// Guesses PNG or JPEG from the first bytes and decodes to 8-bit RGBA, shrunk to fit within
// `cote_max` × `cote_max` (triangle filter) as the rows are read: the full-size picture is never
// held, so memory stays near the size of the result. A damaged or truncated picture is refused;
// the error text says why.
Resultat<ImageRgba> decoder_image(std::span<const std::uint8_t> octets, std::uint32_t cote_max);

// Resamples with a triangle (linear) filter, widened when shrinking so that every source pixel counts.
ImageRgba redimensionner_triangle(const ImageRgba& source, std::uint32_t largeur, std::uint32_t hauteur);

}  // namespace soriel::fond
