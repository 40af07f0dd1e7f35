/*
 * Checks the binary packet that carries one video frame under the identity of its sender. A packet
 * is the byte 0x01, the identity's length in one byte, the identity, width and height as 16-bit
 * little-endian numbers, then four bytes R, G, B, A per pixel. The tests build YUV frames, pass
 * them to paquet_image and read the bytes back at offsets that shift with the identity's length.
 * They cover scaling, frames that give no packet, colours, and planes whose rows are longer than
 * the image.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "media/paquet_image.hpp"

using plateforme::livekit::VideoFrame;
using soriel::media::paquet_image;

namespace {

// Fills whole rows, padding included. The chroma planes have their own height, which must come
// from the image because it is not h.
VideoFrame uniforme(int l, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  auto image = VideoFrame(l, h);
  std::memset(image.data_y(), y, static_cast<std::size_t>(image.stride_y()) * h);
  std::memset(image.data_u(), u, static_cast<std::size_t>(image.stride_u()) * image.chroma_height());
  std::memset(image.data_v(), v, static_cast<std::size_t>(image.stride_v()) * image.chroma_height());
  return image;
}

// The size follows the identity, so its offset depends on p[1]: with "moi" the width is in bytes 5
// and 6, low byte first. The packet must hold a full header, as nothing is checked here.
std::pair<int, int> taille_lue(const std::vector<std::uint8_t>& p) {
  const std::size_t n = p[1];
  return {p[2 + n] | p[3 + n] << 8, p[4 + n] | p[5 + n] << 8};
}

}  // namespace

TEST(PaquetImage, TaillesEtLongueurs) {
  struct Cas {
    int l, h, l_attendue, h_attendue;
  };
  // Wider frames come down to 640, with the height rounded down to an even number but never below
  // 2: 641x480 gives 479.2, then 478, and 700x1 gives 2. Frames up to 640 wide keep their size,
  // even an odd one such as 639x479.
  const Cas cas[] = {
      {1280, 720, 640, 360}, {1920, 1080, 640, 360}, {641, 480, 640, 478}, {4000, 2, 640, 2}, {700, 1, 640, 2},
      {1281, 721, 640, 360}, {640, 480, 640, 480},   {320, 240, 320, 240}, {639, 479, 639, 479}, {1, 1, 1, 1},
      {1, 65535, 1, 65535},  {1279, 719, 640, 358},
  };
  for (const auto& c : cas) {
    const auto paquet = paquet_image("moi", uniforme(c.l, c.h, 128, 128, 128));
    ASSERT_TRUE(paquet) << c.l << "x" << c.h;
    EXPECT_EQ(taille_lue(*paquet), std::make_pair(c.l_attendue, c.h_attendue)) << c.l << "x" << c.h;
    // Six fixed bytes, three for "moi", then four per pixel.
    EXPECT_EQ(paquet->size(), 6u + 3 + 4u * c.l_attendue * c.h_attendue) << c.l << "x" << c.h;
  }
}

TEST(PaquetImage, SansPaquet) {
  // A frame of no pixels, as a decoder may hand one on.
  EXPECT_FALSE(paquet_image("moi", VideoFrame::wrap(0, 480, nullptr, 0, nullptr, 0, nullptr, 0, nullptr)));
  // The planes are null, so the size must be tested before any pixel is read.
  EXPECT_FALSE(paquet_image("moi", VideoFrame::wrap(480, 0, nullptr, 480, nullptr, 240, nullptr, 240, nullptr)));
  EXPECT_FALSE(paquet_image("moi", VideoFrame{}));
  // Its height would not fit the 16-bit field: dropped rather than misdrawn.
  EXPECT_FALSE(paquet_image("moi", uniforme(1, 65536, 0, 0, 0)));
}

TEST(PaquetImage, EnTete) {
  const auto paquet = paquet_image("moi", uniforme(1280, 720, 16, 128, 128));
  ASSERT_TRUE(paquet);
  // After "moi" come 640 = 0x0280 as 80 02 and 360 = 0x0168 as 68 01.
  const std::vector<std::uint8_t> attendu = {0x01, 0x03, 0x6D, 0x6F, 0x69, 0x80, 0x02, 0x68, 0x01};
  EXPECT_EQ(std::vector<std::uint8_t>(paquet->begin(), paquet->begin() + 9), attendu);
  // 9 header bytes and 640 * 360 * 4 = 921,600 bytes of pixels.
  EXPECT_EQ(paquet->size(), 921'609u);

  const auto vide = paquet_image("", uniforme(4, 2, 16, 128, 128));
  EXPECT_EQ((*vide)[1], 0);
  EXPECT_EQ(taille_lue(*vide), std::make_pair(4, 2));
  // With no identity the width starts right after the length byte.
  EXPECT_EQ((*vide)[2], 4);

  // Cut in bytes, even inside a character: 254 letters then "é" (2 bytes) keep half of it.
  const std::string longue = std::string(254, 'a') + "é" + std::string(44, 'b');
  const auto coupe = paquet_image(longue, uniforme(4, 2, 16, 128, 128));
  EXPECT_EQ((*coupe)[1], 255);
  EXPECT_EQ(std::memcmp(coupe->data() + 2, longue.data(), 255), 0);
  EXPECT_EQ((*coupe)[257], 4);  // the width follows the 255 bytes
  // The 4x2 image adds 4 * 2 * 4 = 32 bytes.
  EXPECT_EQ(coupe->size(), 6u + 255 + 32);

  // The identity read back, as the frame channel keys the packets; never past the end.
  EXPECT_EQ(soriel::media::identite_paquet(*paquet), "moi");
  EXPECT_EQ(soriel::media::identite_paquet(*coupe), longue.substr(0, 255));
  // The length byte announces five bytes but only two follow: the answer is an empty identity, not
  // a partial one.
  const std::vector<std::uint8_t> court = {0x01, 0x05, 'a', 'b'};
  EXPECT_EQ(soriel::media::identite_paquet(court), "");
  EXPECT_EQ(soriel::media::identite_paquet({}), "");
}

TEST(PaquetImage, PixelsRgbaOpaques) {
  struct Cas {
    std::uint8_t y;
    int rgb;
  };
  // In limited-range YUV, luma 16 is black and 235 is white, and chroma 128 is neutral. The
  // conversion may round, hence the tolerance of 1; alpha must be exact.
  for (const auto& c : {Cas{16, 0}, Cas{235, 255}}) {
    const auto paquet = paquet_image("x", uniforme(1280, 720, c.y, 128, 128));
    // Pixels start at 7: six fixed bytes and the one letter of "x".
    const std::uint8_t* px = paquet->data() + 7;
    for (std::size_t i = 0; i < 640 * 360; ++i) {
      ASSERT_NEAR(px[4 * i], c.rgb, 1) << i;
      ASSERT_NEAR(px[4 * i + 1], c.rgb, 1) << i;
      ASSERT_NEAR(px[4 * i + 2], c.rgb, 1) << i;
      ASSERT_EQ(px[4 * i + 3], 255) << i;
    }
  }
  // Byte order R, G, B: strong V makes red, strong U makes blue.
  const auto rouge = paquet_image("x", uniforme(2, 2, 82, 90, 240));
  EXPECT_GT((*rouge)[7], 200);
  EXPECT_LT((*rouge)[9], 40);
  const auto bleu = paquet_image("x", uniforme(2, 2, 41, 240, 110));
  EXPECT_LT((*bleu)[7], 40);
  EXPECT_GT((*bleu)[9], 200);
}

TEST(PaquetImage, PasDeLigneRespecte) {
  // Rows padded past the width: the padding never shows in the packet.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(16 * 4 + 2 * 8 * 2, 255);
  // The three planes share one buffer: 64 bytes of Y, then 16 of U and 16 of V.
  std::uint8_t* y = pixels->data();
  std::uint8_t* u = y + 16 * 4;
  std::uint8_t* v = u + 8 * 2;
  std::memset(u, 0, 8 * 2);
  std::memset(v, 0, 8 * 2);
  // Only the 6 visible bytes of each 16-byte row become black. The rest stays 255, so reading rows
  // by width instead of stride would show as bright pixels.
  for (int l = 0; l < 4; ++l) std::memset(y + l * 16, 16, 6);
  for (int l = 0; l < 2; ++l) {
    std::memset(u + l * 8, 128, 3);
    std::memset(v + l * 8, 128, 3);
  }
  const auto image = VideoFrame::wrap(6, 4, y, 16, u, 8, v, 8, pixels);
  const auto paquet = paquet_image("", image);
  ASSERT_EQ(paquet->size(), 6u + 6 * 4 * 4);
  for (std::size_t i = 0; i < 24; ++i) {
    // Red and green of each of the 24 pixels must be black.
    EXPECT_LE((*paquet)[6 + 4 * i], 1) << i;
    EXPECT_LE((*paquet)[6 + 4 * i + 1], 1) << i;
  }
}

TEST(PaquetImage, VueSurDesPlansEtrangers) {
  // Separate planes with their own strides, kept alive by the view itself.
  struct Plans {
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(10 * 4, 235), u = std::vector<std::uint8_t>(5 * 2, 128),
                              v = std::vector<std::uint8_t>(7 * 2, 128);
  };
  auto plans = std::make_shared<Plans>();
  const auto vue = VideoFrame::wrap(8, 4, plans->y.data(), 10, plans->u.data(), 5, plans->v.data(), 7, plans);
  std::weak_ptr<Plans> suivi = plans;
  // From here the view holds the only reference to the planes; without it the pointers would
  // dangle.
  plans.reset();
  EXPECT_FALSE(suivi.expired());
  const auto paquet = paquet_image("p", vue);
  ASSERT_EQ(paquet->size(), 6u + 1 + 8 * 4 * 4);
  EXPECT_NEAR((*paquet)[7], 255, 1);
  // Two bytes from the end is the blue of the last pixel, which is only right if each plane
  // advanced by its own stride.
  EXPECT_NEAR((*paquet)[paquet->size() - 2], 255, 1);
}
