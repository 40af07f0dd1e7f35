/*
 * Turns a video frame into the byte packet sent to the page, and reads the identity back from one.
 * paquet_image settles the size with taille_paquet, scales the frame if its width changes, writes
 * the header and converts the pixels straight into the space behind it.
 */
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
  // Rounds down to even: 1366 × 768 gives 359, then 358.
  h &= ~std::uint64_t{1};
  // h is even by now, so this only lifts 0 to 2, for very flat frames.
  if (h < 3) h = 2;
  return {LARGEUR_MAX_PAQUET, static_cast<int>(h)};
}

std::optional<std::vector<std::uint8_t>> paquet_image(std::string_view identite, const VideoFrame& image) {
  if (image.empty()) return std::nullopt;
  const auto [l, h] = taille_paquet(image.width(), image.height());
  if (h > 0xFFFF) return std::nullopt;  // the header could not say it

  VideoFrame source = image;
  // The height changes only together with the width, so comparing the width is enough.
  if (l != image.width()) {
    source = VideoFrame(l, h);
    libyuv::I420Scale(image.data_y(), image.stride_y(), image.data_u(), image.stride_u(), image.data_v(), image.stride_v(),
                      image.width(), image.height(), source.data_y(), source.stride_y(), source.data_u(), source.stride_u(),
                      source.data_v(), source.stride_v(), l, h, libyuv::kFilterBox);
  }

  const std::size_t n = std::min<std::size_t>(identite.size(), 255);
  // The 6 bytes are the kind, the identity length and two 16-bit sizes: "abc" at 640 × 360 takes 6
  // + 3 + 921600 = 921609.
  std::vector<std::uint8_t> paquet(6 + n + 4 * static_cast<std::size_t>(l) * h);
  paquet[0] = 1;
  paquet[1] = static_cast<std::uint8_t>(n);
  std::memcpy(paquet.data() + 2, identite.data(), n);
  // Low byte first: 640 is written as 0x80, 0x02.
  paquet[2 + n] = static_cast<std::uint8_t>(l & 0xFF);
  paquet[3 + n] = static_cast<std::uint8_t>(l >> 8);
  paquet[4 + n] = static_cast<std::uint8_t>(h & 0xFF);
  paquet[5 + n] = static_cast<std::uint8_t>(h >> 8);
  // libyuv's "ABGR" is R, G, B, A in memory order.
  libyuv::I420ToABGR(source.data_y(), source.stride_y(), source.data_u(), source.stride_u(), source.data_v(), source.stride_v(),
                     paquet.data() + 6 + n, 4 * l, l, h);
  return paquet;
}

std::string_view identite_paquet(std::span<const std::uint8_t> paquet) {
  // The first test guards the read of paquet[1]. The returned view points into the packet and must
  // not outlive it.
  if (paquet.size() < 2 || paquet.size() < 2u + paquet[1]) return {};
  return {reinterpret_cast<const char*>(paquet.data() + 2), paquet[1]};
}

}  // namespace soriel::media
