/*
 * Checks decode_png by encoding a one-colour PNG in memory, decoding it with a maximum side, and
 * comparing the resulting size, buffer length and centre pixel. Four bytes that are not a PNG must
 * give no image.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plateforme/coquille/shell.hpp"

using plateforme::coquille::decode_png;

namespace {
// A PNG of one opaque colour.
std::vector<std::uint8_t> png_uni(int largeur, int hauteur) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, largeur, hauteur);
  // The fill colour reads as RGBA: red 0x20, green 0xa0, blue 0xf0, alpha 0xff, the bytes expected
  // in milieu.
  gdk_pixbuf_fill(p, 0x20a0f0ff);
  gchar* octets = nullptr;
  gsize taille = 0;
  gdk_pixbuf_save_to_buffer(p, &octets, &taille, "png", nullptr, nullptr);
  g_object_unref(p);
  std::vector<std::uint8_t> v(octets, octets + taille);
  g_free(octets);
  return v;
}
}  // namespace

TEST(DecodePng, FitsTheLargestSideKeepingProportionsAndColour) {
  struct Cas {
    int largeur, hauteur, cote, largeur_attendue, hauteur_attendue;
  };
  // 40x20 within 10 halves twice to 10x5; a side of 0 keeps 40x20.
  const Cas cas[] = {{512, 512, 256, 256, 256}, {40, 20, 10, 10, 5}, {20, 40, 10, 5, 10}, {40, 20, 0, 40, 20}};
  for (const auto& c : cas) {
    SCOPED_TRACE(testing::Message() << c.largeur << "x" << c.hauteur << " dans " << c.cote);
    const auto image = decode_png(png_uni(c.largeur, c.hauteur), c.cote);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.largeur_attendue);
    EXPECT_EQ(image->height, c.hauteur_attendue);
    ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(c.largeur_attendue) * c.hauteur_attendue * 4);
    const std::uint8_t milieu[4] = {0x20, 0xa0, 0xf0, 0xff};
    // For 10x5 this is row 2, column 5: (2 * 10 + 5) * 4 = 100.
    const std::size_t i = (static_cast<std::size_t>(c.hauteur_attendue / 2) * c.largeur_attendue + c.largeur_attendue / 2) * 4;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(image->rgba[i + k], milieu[k]);
  }
  const std::uint8_t pas_png[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_png(pas_png, 256));
}
