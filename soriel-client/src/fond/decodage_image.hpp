#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "soriel_commun/resultat.hpp"

namespace soriel::fond {

// A decoded picture: R, G, B, A per pixel, rows from the top, no padding.
struct ImageRgba {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  std::vector<std::uint8_t> pixels;
};

// No decoded picture may need more memory than this.
inline constexpr std::uint64_t LIMITE_DECODAGE = 512ull * 1024 * 1024;

// Guesses PNG or JPEG from the first bytes and decodes to 8-bit RGBA; the error text says why not.
Resultat<ImageRgba> decoder_image(std::span<const std::uint8_t> octets);

// Resamples with a triangle (linear) filter, widened when shrinking so that every source pixel counts.
ImageRgba redimensionner_triangle(const ImageRgba& source, std::uint32_t largeur, std::uint32_t hauteur);

}  // namespace soriel::fond
