#pragma once
#include <cstdint>
#include <memory>

namespace soriel::media {

// One video frame in I420: a luma plane and two chroma planes of half size (rounded up), each with
// its own row stride. Copies of an ImageI420 are cheap handles on the same pixels, which every
// stage treats as read-only once the frame has been handed on.
class ImageI420 {
 public:
  ImageI420() = default;

  // A new frame, pixels zeroed, with tight strides unless others are given.
  static ImageI420 creer(int largeur, int hauteur);
  static ImageI420 creer(int largeur, int hauteur, int pas_y, int pas_uv);

  // A frame over planes held elsewhere (a decoded remote frame, say), kept alive by `proprietaire`.
  static ImageI420 vue(int largeur, int hauteur, const std::uint8_t* y, int pas_y, const std::uint8_t* u, int pas_u,
                       const std::uint8_t* v, int pas_v, std::shared_ptr<const void> proprietaire);

  int largeur() const { return largeur_; }
  int hauteur() const { return hauteur_; }
  int largeur_uv() const { return (largeur_ + 1) / 2; }
  int hauteur_uv() const { return (hauteur_ + 1) / 2; }
  int pas_y() const { return pas_y_; }
  int pas_u() const { return pas_u_; }
  int pas_v() const { return pas_v_; }
  bool vide() const { return largeur_ == 0 || hauteur_ == 0; }

  const std::uint8_t* y() const { return y_; }
  const std::uint8_t* u() const { return u_; }
  const std::uint8_t* v() const { return v_; }
  std::uint8_t* y() { return y_; }
  std::uint8_t* u() { return u_; }
  std::uint8_t* v() { return v_; }

  // Both handles show the very same pixels.
  bool meme_memoire(const ImageI420& autre) const { return y_ == autre.y_; }

 private:
  int largeur_ = 0;
  int hauteur_ = 0;
  int pas_y_ = 0;
  int pas_u_ = 0;
  int pas_v_ = 0;
  std::uint8_t* y_ = nullptr;
  std::uint8_t* u_ = nullptr;
  std::uint8_t* v_ = nullptr;
  std::shared_ptr<const void> memoire_;
};

}  // namespace soriel::media
