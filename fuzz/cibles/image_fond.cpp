#include <span>

#include "../propriete.hpp"
#include "fond/decodage_image.hpp"

// Pictures the user picks as a background: whatever the file claims, a picture comes out within
// its bounds, or a refusal.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  constexpr std::uint32_t COTE = 1920;
  const auto image = soriel::fond::decoder_image(std::span<const std::uint8_t>(donnees, taille), COTE);
  if (!image) return 0;
  exiger(image->largeur >= 1 && image->hauteur >= 1 && image->largeur <= COTE && image->hauteur <= COTE,
         "l'image décodée tient dans ses bornes");
  exiger(image->pixels.size() == std::size_t{image->largeur} * image->hauteur * 4, "quatre octets par pixel");
  return 0;
}
