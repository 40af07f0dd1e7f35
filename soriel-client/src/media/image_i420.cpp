/*
 * Builds frames either over one new block holding the three planes in a row, or over planes that
 * belong to someone else. In both cases the raw plane pointers are paired with a shared owner in
 * memoire_, which keeps the pixels alive for each copy of the handle.
 */
#include "media/image_i420.hpp"

#include <stdexcept>

namespace soriel::media {

ImageI420 ImageI420::creer(int largeur, int hauteur) {
  return creer(largeur, hauteur, largeur, (largeur + 1) / 2);
}

ImageI420 ImageI420::creer(int largeur, int hauteur, int pas_y, int pas_uv) {
  if (largeur < 0 || hauteur < 0 || pas_y < largeur || pas_uv < (largeur + 1) / 2)
    throw std::invalid_argument("dimensions d'image invalides");
  const std::size_t taille_y = static_cast<std::size_t>(pas_y) * hauteur;
  // Odd sizes round up: a tight 5 × 3 frame has 15 luma bytes and 3 × 2 = 6 per chroma plane, 27
  // in all, with u at offset 15 and v at 21.
  const std::size_t taille_uv = static_cast<std::size_t>(pas_uv) * ((hauteur + 1) / 2);
  auto memoire = std::make_shared<std::uint8_t[]>(taille_y + 2 * taille_uv);
  ImageI420 image;
  image.largeur_ = largeur;
  image.hauteur_ = hauteur;
  image.pas_y_ = pas_y;
  image.pas_u_ = image.pas_v_ = pas_uv;
  image.y_ = memoire.get();
  image.u_ = image.y_ + taille_y;
  image.v_ = image.u_ + taille_uv;
  // Moving the owner does not move the block, so the pointers set above stay valid.
  image.memoire_ = std::move(memoire);
  return image;
}

ImageI420 ImageI420::vue(int largeur, int hauteur, const std::uint8_t* y, int pas_y, const std::uint8_t* u, int pas_u,
                         const std::uint8_t* v, int pas_v, std::shared_ptr<const void> proprietaire) {
  // Only sizes and strides can be checked; the caller must supply planes with enough rows.
  if (largeur < 0 || hauteur < 0 || pas_y < largeur || pas_u < (largeur + 1) / 2 || pas_v < (largeur + 1) / 2)
    throw std::invalid_argument("dimensions d'image invalides");
  ImageI420 image;
  image.largeur_ = largeur;
  image.hauteur_ = hauteur;
  image.pas_y_ = pas_y;
  image.pas_u_ = pas_u;
  image.pas_v_ = pas_v;
  // Handed-on frames are never written; the planes stay the owner's.
  image.y_ = const_cast<std::uint8_t*>(y);
  image.u_ = const_cast<std::uint8_t*>(u);
  image.v_ = const_cast<std::uint8_t*>(v);
  image.memoire_ = std::move(proprietaire);
  return image;
}

}  // namespace soriel::media
