#pragma once
#include <cstdint>
#include <memory>

namespace soriel::media {

// One video frame in I420: a luma plane and two chroma planes of half size (rounded up), each with
// its own row stride. The pixels live in shared memory: copies of an ImageI420 are cheap handles
// on the same frame, which every stage treats as read-only once it has been handed on.
class ImageI420 {
 public:
  ImageI420() = default;

  // A new frame, pixels zeroed, with tight strides unless others are given.
  static ImageI420 creer(int largeur, int hauteur);
  static ImageI420 creer(int largeur, int hauteur, int pas_y, int pas_uv);

  int largeur() const { return largeur_; }
  int hauteur() const { return hauteur_; }
  int largeur_uv() const { return (largeur_ + 1) / 2; }
  int hauteur_uv() const { return (hauteur_ + 1) / 2; }
  int pas_y() const { return pas_y_; }
  int pas_u() const { return pas_uv_; }
  int pas_v() const { return pas_uv_; }
  bool vide() const { return largeur_ == 0 || hauteur_ == 0; }

  const std::uint8_t* y() const { return memoire_.get(); }
  const std::uint8_t* u() const { return memoire_.get() + decalage_u_; }
  const std::uint8_t* v() const { return memoire_.get() + decalage_v_; }
  std::uint8_t* y() { return memoire_.get(); }
  std::uint8_t* u() { return memoire_.get() + decalage_u_; }
  std::uint8_t* v() { return memoire_.get() + decalage_v_; }

  // Both handles show the very same pixels.
  bool meme_memoire(const ImageI420& autre) const { return memoire_ == autre.memoire_; }

 private:
  int largeur_ = 0;
  int hauteur_ = 0;
  int pas_y_ = 0;
  int pas_uv_ = 0;
  std::size_t decalage_u_ = 0;
  std::size_t decalage_v_ = 0;
  std::shared_ptr<std::uint8_t[]> memoire_;
};

}  // namespace soriel::media
