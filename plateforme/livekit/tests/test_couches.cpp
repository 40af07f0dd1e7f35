// Encodings of a published video: simulcast layers for a camera, one layer otherwise.
#include <gtest/gtest.h>

#include "emission.hpp"

using namespace plateforme::livekit;

namespace {

// One expected encoding, compared field by field with what camera_layers returns.
struct Couche {
  std::string rid;
  int largeur, hauteur;
  std::uint32_t debit;
  int images;
};

TEST(CouchesVideo, SelonLaQualiteEtLaSource) {
  struct Cas {
    // Label printed with a failure, since all the cases share one test.
    const char* nom;
    int largeur, hauteur;
    bool simulcast;
    // Zero here and in images_max leaves the choice to camera_layers: at 1280 by 720 it gives the
    // same layers as an explicit 1,700,000 and 30.
    std::uint32_t debit_max;
    int images_max;
    std::vector<Couche> attendues;
  };
  // Layers are listed from smallest to largest. In the odd-size case, a quarter of 1366 is 341.5
  // and becomes 340, while half of 770 is 385 and becomes 384. At 640 by 480 a single layer with
  // an empty rid is expected even though simulcast is asked for.
  const Cas cas[] = {
      {"caméra, réglage automatique", 1280, 720, true, 0, 0,
       {{"q", 320, 180, 160'000, 20}, {"h", 640, 360, 450'000, 20}, {"f", 1280, 720, 1'700'000, 30}}},
      {"caméra 720p", 1280, 720, true, 1'700'000, 30,
       {{"q", 320, 180, 160'000, 20}, {"h", 640, 360, 450'000, 20}, {"f", 1280, 720, 1'700'000, 30}}},
      // The lower layers never run faster than the top one.
      {"caméra bridée à 15 images/s", 1280, 720, true, 900'000, 15,
       {{"q", 320, 180, 160'000, 15}, {"h", 640, 360, 450'000, 15}, {"f", 1280, 720, 900'000, 15}}},
      {"caméra 360p : une seule couche", 1280, 720, false, 450'000, 24, {{"", 1280, 720, 450'000, 24}}},
      {"écran : une seule couche", 1920, 1080, false, 0, 0, {{"", 1920, 1080, 3'000'000, 30}}},
      {"trop petite pour être découpée", 640, 480, true, 0, 0, {{"", 640, 480, 450'000, 20}}},
      // Odd halves and quarters are rounded down to even sizes (the encoder's 4:2:0 needs them).
      {"tailles impaires", 1366, 770, true, 0, 0,
       {{"q", 340, 192, 160'000, 20}, {"h", 682, 384, 450'000, 20}, {"f", 1366, 770, 1'700'000, 30}}},
  };
  for (const auto& c : cas) {
    const auto couches = camera_layers(c.largeur, c.hauteur, c.simulcast, c.debit_max, c.images_max);
    // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(couches.size(), c.attendues.size()) << c.nom;
    for (std::size_t i = 0; i < couches.size(); ++i) {
      const auto& a = c.attendues[i];
      EXPECT_EQ(couches[i].rid, a.rid) << c.nom << " #" << i;
      EXPECT_EQ(couches[i].width, a.largeur) << c.nom << " #" << i;
      EXPECT_EQ(couches[i].height, a.hauteur) << c.nom << " #" << i;
      EXPECT_EQ(couches[i].bitrate, a.debit) << c.nom << " #" << i;
      EXPECT_EQ(couches[i].framerate, a.images) << c.nom << " #" << i;
    }
  }
}

}  // namespace
