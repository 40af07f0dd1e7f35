#include "media/image_i420.hpp"

#include <stdexcept>

namespace soriel::media {

ImageI420 ImageI420::creer(int largeur, int hauteur) {
  return creer(largeur, hauteur, largeur, (largeur + 1) / 2);
}

ImageI420 ImageI420::creer(int largeur, int hauteur, int pas_y, int pas_uv) {
  if (largeur < 0 || hauteur < 0 || pas_y < largeur || pas_uv < (largeur + 1) / 2)
    throw std::invalid_argument("dimensions d'image invalides");
  ImageI420 image;
  image.largeur_ = largeur;
  image.hauteur_ = hauteur;
  image.pas_y_ = pas_y;
  image.pas_uv_ = pas_uv;
  const std::size_t taille_y = static_cast<std::size_t>(pas_y) * hauteur;
  const std::size_t taille_uv = static_cast<std::size_t>(pas_uv) * ((hauteur + 1) / 2);
  image.decalage_u_ = taille_y;
  image.decalage_v_ = taille_y + taille_uv;
  image.memoire_ = std::make_shared<std::uint8_t[]>(taille_y + 2 * taille_uv);
  return image;
}

}  // namespace soriel::media
