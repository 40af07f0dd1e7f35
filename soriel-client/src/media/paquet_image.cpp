#include "media/paquet_image.hpp"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>

namespace soriel::media {

std::pair<int, int> taille_paquet(int largeur, int hauteur) {
  if (largeur <= LARGEUR_MAX_PAQUET) return {largeur, hauteur};
  // 64-bit so that no real height can overflow; equal to the 32-bit rule for every valid frame.
  std::uint64_t h = static_cast<std::uint64_t>(hauteur) * LARGEUR_MAX_PAQUET / static_cast<std::uint64_t>(largeur);
  h &= ~std::uint64_t{1};
  if (h < 3) h = 2;
  return {LARGEUR_MAX_PAQUET, static_cast<int>(h)};
}

std::optional<std::vector<std::uint8_t>> paquet_image(std::string_view identite, const ImageI420& image) {
  if (image.vide()) return std::nullopt;
  const auto [l, h] = taille_paquet(image.largeur(), image.hauteur());
  if (h > 0xFFFF) return std::nullopt;  // the header could not say it

  ImageI420 source = image;
  if (l != image.largeur()) {
    source = ImageI420::creer(l, h);
    libyuv::I420Scale(image.y(), image.pas_y(), image.u(), image.pas_u(), image.v(), image.pas_v(),
                      image.largeur(), image.hauteur(), source.y(), source.pas_y(), source.u(), source.pas_u(),
                      source.v(), source.pas_v(), l, h, libyuv::kFilterBox);
  }

  const std::size_t n = std::min<std::size_t>(identite.size(), 255);
  std::vector<std::uint8_t> paquet(6 + n + 4 * static_cast<std::size_t>(l) * h);
  paquet[0] = 1;
  paquet[1] = static_cast<std::uint8_t>(n);
  std::memcpy(paquet.data() + 2, identite.data(), n);
  paquet[2 + n] = static_cast<std::uint8_t>(l & 0xFF);
  paquet[3 + n] = static_cast<std::uint8_t>(l >> 8);
  paquet[4 + n] = static_cast<std::uint8_t>(h & 0xFF);
  paquet[5 + n] = static_cast<std::uint8_t>(h >> 8);
  // libyuv's "ABGR" is R, G, B, A in memory order.
  libyuv::I420ToABGR(source.y(), source.pas_y(), source.u(), source.pas_u(), source.v(), source.pas_v(),
                     paquet.data() + 6 + n, 4 * l, l, h);
  return paquet;
}

}  // namespace soriel::media
