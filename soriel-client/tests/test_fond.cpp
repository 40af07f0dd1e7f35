/*
 * Tests the video background effect from its arithmetic up to whole frames: blur, mask-to-alpha
 * curve, picture cropping, blending, the "regler_fond" command, and appliquer_fond with fake
 * networks. The command decodes a picture and stores a process-wide mode; appliquer_fond reads
 * that mode, loads the segmentation link through etat.charger when a frame first needs it, and
 * blends the frame with the background according to the mask. Because the mode is shared by the
 * process, tests that set it hold a ModeRestaure. Tests that write the mask must call
 * appliquer_fond first, since the link does not exist until then.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <condition_variable>
#include <cstring>
#include <future>

#include "faux_programme.hpp"
#include "fond/commandes_fond.hpp"
#include "fond/composition.hpp"
#include "fond/etat_fond.hpp"
#include "fond/mode_fond.hpp"
#include "journal_capture.hpp"
#include "suivi/notes_test.hpp"

using namespace soriel::fond;
using plateforme::livekit::VideoFrame;

namespace {

// Each plane is filled over its full stride, so padding bytes hold the same value as visible
// pixels and the source frame adds no stray values to a blur or a blend.
VideoFrame uniforme(int l, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  auto image = VideoFrame(l, h);
  std::memset(image.data_y(), y, static_cast<std::size_t>(image.stride_y()) * h);
  std::memset(image.data_u(), u, static_cast<std::size_t>(image.stride_u()) * image.chroma_height());
  std::memset(image.data_v(), v, static_cast<std::size_t>(image.stride_v()) * image.chroma_height());
  return image;
}

// Encodes a picture whose four channels are all 200, alpha included. Flat content keeps its value
// through resizing, so later checks can rely on one sample pixel.
std::vector<std::uint8_t> png_uni(std::uint32_t l, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(l) * h * 4, 200);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = l;
  png.height = h;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t taille = 0;
  // With a null buffer libpng just reports the needed size in taille; the buffer is then allocated
  // and the second call writes into it.
  png_image_write_to_memory(&png, nullptr, &taille, 0, rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> octets(taille);
  EXPECT_TRUE(png_image_write_to_memory(&png, octets.data(), &taille, 0, rgba.data(), 0, nullptr));
  // The second call leaves the number of bytes written in taille, so unused bytes at the end are
  // cut before the file is used.
  octets.resize(taille);
  return octets;
}

// Encodes a flat picture of value 90. JPEG has no alpha channel, so the 90 in the fourth byte is
// dropped and the decoding side has to supply alpha itself.
std::vector<std::uint8_t> jpeg_uni(int l, int h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(l) * h * 4, 90);
  tjhandle tj = tjInitCompress();
  // Starting from a null pointer with flags 0 lets TurboJPEG allocate the output. That buffer
  // belongs to the library's allocator, so it is copied into a vector and then released with
  // tjFree.
  unsigned char* sortie = nullptr;
  unsigned long taille = 0;
  tjCompress2(tj, rgba.data(), l, 0, h, TJPF_RGBA, &sortie, &taille, TJSAMP_420, 90, 0);
  std::vector<std::uint8_t> octets(sortie, sortie + taille);
  tjFree(sortie);
  tjDestroy(tj);
  return octets;
}

// Makes the mode process-wide state safe to change in a test: back to none afterwards.
struct ModeRestaure {
  // A destructor also runs when an ASSERT leaves the test early, so a failing test does not pass
  // its mode on to the next one.
  ~ModeRestaure() { stocker_mode_fond(ModeFond{}); }
};

}  // namespace

TEST(Flou, ValeursCalculees) {
  std::vector<std::uint8_t> plan(32 * 32);
  // Left half 0, right half 200: at this size the blur spreads over the whole plane, and each
  // output pixel is the mean, (0 + 200) / 2 = 100.
  for (int y = 0; y < 32; ++y)
    for (int x = 16; x < 32; ++x) plan[y * 32 + x] = 200;
  for (auto v : flouter_plan(plan.data(), 32, 32, 32)) ASSERT_EQ(v, 100);

  std::vector<std::uint8_t> large(64 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) large[y * 64 + x] = 240;
  // On a plane twice as wide the blur no longer evens everything out: the left edge settles near
  // 240 / 6 = 40 and the right edge near 240 × 5 / 6 = 200.
  const auto flou = flouter_plan(large.data(), 64, 64, 32);
  EXPECT_NEAR(flou[0], 40, 1);
  EXPECT_NEAR(flou[7], 40, 1);
  EXPECT_NEAR(flou[8], 41, 1);
  EXPECT_NEAR(flou[56], 200, 1);
  EXPECT_NEAR(flou[63], 200, 1);
  // The step runs along x alone, so a row must rise without dips and the first row must equal the
  // last one, row 31.
  EXPECT_TRUE(std::is_sorted(flou.begin(), flou.begin() + 64));
  EXPECT_EQ(std::vector<std::uint8_t>(flou.begin(), flou.begin() + 64),
            std::vector<std::uint8_t>(flou.begin() + 31 * 64, flou.end()));

  // Uniform planes stay uniform, whatever the stride; a 16-wide plane's empty grid cells count as 0.
  std::vector<std::uint8_t> uni(50 * 40, 100);
  for (auto v : flouter_plan(uni.data(), 50, 47, 40)) ASSERT_EQ(v, 100);
  std::vector<std::uint8_t> petit(16 * 16, 100);
  // The expected 25 is a quarter of 100, which matches half the cells being empty in each
  // direction.
  for (auto v : flouter_plan(petit.data(), 16, 16, 16)) ASSERT_EQ(v, 25);
}

TEST(Alpha, MarcheDouce) {
  // The values fit a smoothstep from 0.3 to 0.7, cut down to a whole number. For 0.4, t = 0.1 /
  // 0.4 = 0.25, then 3t² − 2t³ = 0.15625, and times 255 that is 39.8, hence 39.
  const std::pair<float, int> cas[] = {{0.0f, 0}, {0.3f, 0}, {0.4f, 39}, {0.5f, 127}, {0.6f, 215}, {0.7f, 255}, {1.0f, 255}};
  for (auto [m, a] : cas) EXPECT_EQ(alpha_masque(m), a) << m;

  std::vector<float> moitie(TAILLE_MASQUE, 0.0f);
  for (int i = 0; i < 256; ++i)
    for (int j = 128; j < 256; ++j) moitie[i * 256 + j] = 1.0f;
  // The mask edge at column 128 of 256 lands on x = 320 of 640. Columns 315 and 324 lie a few
  // pixels to either side, which leaves room for interpolation at the edge itself.
  const auto grille = grille_alpha(moitie, 640, 360);
  ASSERT_EQ(grille.size(), 640u * 360);
  for (int y : {0, 180, 359}) {
    EXPECT_EQ(grille[y * 640 + 0], 0);
    EXPECT_EQ(grille[y * 640 + 315], 0);
    EXPECT_EQ(grille[y * 640 + 324], 255);
    EXPECT_EQ(grille[y * 640 + 639], 255);
  }
  // A flat mask must stay flat when it is shrunk to an odd size: 0.5 gives 127 at 17 × 9, borders
  // included.
  const std::vector<float> milieu(TAILLE_MASQUE, 0.5f);
  for (auto a : grille_alpha(milieu, 17, 9)) ASSERT_EQ(a, 127);
}

TEST(ImageDeFond, CouvertureCentree) {
  // Each source pixel tells its row (R, G) and its column (B, A-less: low byte only).
  auto repere = [](std::uint32_t l, std::uint32_t h) {
    // The trailing 1 is the picture's number; preparer_image_fond has to carry it into
    // cache.image, which the end of the test reads back.
    ImageFond image{l, h, std::vector<std::uint8_t>(static_cast<std::size_t>(l) * h * 4), 1};
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < l; ++x) {
        auto* p = &image.pixels[(static_cast<std::size_t>(y) * l + x) * 4];
        p[0] = y & 0xFF;
        p[1] = static_cast<std::uint8_t>(y >> 8);
        p[2] = x & 0xFF;
        // An alpha of 7 can be told from the 255 that the canvas must have, whatever the source
        // holds.
        p[3] = 7;
      }
    return image;
  };
  // Rebuilds the source row from two bytes, since rows go up to 1079 and one byte stops at 255.
  auto ligne = [](const std::vector<std::uint8_t>& t, int l, int x, int y) {
    const auto* p = &t[(static_cast<std::size_t>(y) * l + x) * 4];
    return p[0] | p[1] << 8;
  };
  // Columns keep their low byte alone, so the expected values are masked the same way: 999 & 0xFF
  // is 231.
  auto colonne = [](const std::vector<std::uint8_t>& t, int l, int x, int y) { return t[(static_cast<std::size_t>(y) * l + x) * 4 + 2]; };

  // To cover 1280 × 720 the square is scaled by 1.28, so 720 / 1.28 = 562.5 source rows are
  // visible. Centring skips (1000 − 562.5) / 2 = 218.75 rows, hence 218 at the top; the last row
  // is 218.75 + 719 / 1.28 = 780.47, hence 780.
  const auto carre = toile_couverture(repere(1000, 1000), 1280, 720);
  EXPECT_EQ(ligne(carre, 1280, 0, 0), 218);
  EXPECT_EQ(ligne(carre, 1280, 0, 719), 780);
  EXPECT_EQ(colonne(carre, 1280, 0, 0), 0);
  EXPECT_EQ(colonne(carre, 1280, 1279, 0), 999 & 0xFF);
  EXPECT_EQ(carre[3], 255);

  // Same shape as the canvas, so nothing is cropped and the step is 1.5 source pixels: 719 × 1.5 =
  // 1078.5 gives row 1078, and 1279 × 1.5 = 1918.5 gives column 1918.
  const auto large = toile_couverture(repere(1920, 1080), 1280, 720);
  EXPECT_EQ(ligne(large, 1280, 0, 0), 0);
  EXPECT_EQ(ligne(large, 1280, 0, 719), 1078);
  EXPECT_EQ(colonne(large, 1280, 1279, 0), 1918 & 0xFF);

  // Chroma planes are half the size in both directions, so 64 × 32 luma goes with 32 × 16 chroma.
  const auto cache = preparer_image_fond(repere(1000, 1000), 64, 32);
  EXPECT_EQ(cache.y.size(), 64u * 32);
  EXPECT_EQ(cache.u.size(), 32u * 16);
  EXPECT_EQ(cache.image, 1u);
}

TEST(Composition, FormuleEtTailles) {
  // Odd frame sizes are rounded down to even ones, 33 × 35 to 32 × 34. Alpha has one value per
  // chroma sample, 16 × 17, and each value covers a 2 × 2 block of luma.
  const auto image = uniforme(33, 35, 200, 200, 200);
  const std::vector<std::uint8_t> fond(32 * 34, 100);
  // The blend is (a × frame + (255 − a) × background) / 255, rounded to nearest. With 200 over
  // 100, a = 127 gives 149.8, hence 150; a = 1 gives 100.4, hence 100; a = 254 gives 199.6, hence
  // 200.
  for (auto [a, attendu] : {std::pair{127, 150}, {0, 100}, {255, 200}, {1, 100}, {254, 200}}) {
    const std::vector<std::uint8_t> alpha(16 * 17, static_cast<std::uint8_t>(a));
    const auto sortie = composer(image, alpha, fond.data(), fond.data(), fond.data());
    ASSERT_EQ(sortie.width(), 32);
    ASSERT_EQ(sortie.height(), 34);
    EXPECT_EQ(sortie.stride_y(), 32);
    EXPECT_EQ(sortie.stride_u(), 16);
    // Index 33 × 32 + 31 is the last luma pixel and 16 × 16 + 15 the last chroma one, so a loop
    // that stops short would show here.
    EXPECT_EQ(sortie.data_y()[33 * 32 + 31], attendu) << a;
    EXPECT_EQ(sortie.data_u()[16 * 16 + 15], attendu) << a;
    EXPECT_EQ(sortie.data_v()[0], attendu) << a;
  }
}

TEST(ReglageFond, TaillesStockees) {
  using T = std::pair<std::uint32_t, std::uint32_t>;
  // The longer side is brought down to 1920 and the other follows in proportion: 4000 × 3000 is
  // scaled by 0.48 to 1920 × 1440.
  EXPECT_EQ(taille_image_fond(4000, 3000), (T{1920, 1440}));
  EXPECT_EQ(taille_image_fond(2000, 8000), (T{480, 1920}));
  // Tall pictures too: a narrow, very tall picture would otherwise stay hundreds of megabytes.
  EXPECT_EQ(taille_image_fond(1000, 4000), (T{480, 1920}));
  // 1920 × 1920 / 69905 is 52.7, so the shorter side is rounded to 53 and not cut to 52.
  EXPECT_EQ(taille_image_fond(1920, 69905), (T{53, 1920}));
  EXPECT_EQ(taille_image_fond(1920, 1920), (T{1920, 1920}));
  // In proportion the short side would be 0.02 pixel; it is held at 1 so that neither side becomes
  // zero.
  EXPECT_EQ(taille_image_fond(100000, 1), (T{1920, 1}));
  EXPECT_EQ(taille_image_fond(1, 100000), (T{1, 1920}));
}

// Runs the command through a fake programme: SetUp registers the commands, and appeler invokes one
// and gives back its reply. The mode is reset by restaure, a member, and therefore before the
// Programme base is destroyed.
class CommandeReglerFond : public ::testing::Test, protected faux::Programme<> {
 protected:
  CommandeReglerFond() : faux::Programme<>(2, 2) {}
  ModeRestaure restaure;

  void SetUp() override { soriel::enregistrer_commandes(app, registre); }

  soriel::pont::Reponse appeler(soriel::pont::Json args) { return invoquer("regler_fond", std::move(args), std::chrono::seconds(10)); }
  // Picture bytes travel as a JSON array of numbers, in the same form as the literal arrays below.
  static soriel::pont::Json octets(const std::vector<std::uint8_t>& o) { return soriel::pont::Json(o); }
};

TEST_F(CommandeReglerFond, ModesEtErreurs) {
  // In blur mode the picture argument is ignored: three bytes that are no picture raise no error.
  EXPECT_EQ(appeler({{"mode", "flou"}, {"image", {1, 2, 3}}}).texte(), "null");
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::flou);

  // A null picture and an absent one give the same error, and a refused call leaves the earlier
  // blur mode in place.
  const auto manquante = appeler({{"mode", "image"}, {"image", nullptr}});
  EXPECT_EQ(manquante.sorte(), soriel::pont::Reponse::Sorte::Erreur);
  EXPECT_EQ(manquante.texte(), "image manquante");
  EXPECT_EQ(appeler({{"mode", "image"}}).texte(), "image manquante");
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::flou);

  // Five bytes that are no picture at all. The length check below makes sure that a reason follows
  // the prefix.
  const auto texte = appeler({{"mode", "image"}, {"image", {104, 101, 108, 108, 111}}});
  EXPECT_EQ(texte.sorte(), soriel::pont::Reponse::Sorte::Erreur);
  EXPECT_TRUE(texte.texte().starts_with("image illisible : ")) << texte.texte();
  EXPECT_GT(texte.texte().size(), std::string("image illisible : ").size());

  // A PNG cut short and a JPEG claiming a size past the memory limit.
  auto png = png_uni(40, 30);
  png.resize(png.size() / 2);
  EXPECT_TRUE(appeler({{"mode", "image"}, {"image", octets(png)}}).texte().starts_with("image illisible : PNG"));
  auto jpeg = jpeg_uni(16, 16);
  // FF C0 opens the baseline frame header. Two length bytes and one precision byte follow, so the
  // height is at offsets 5 and 6 and the width at 7 and 8, high byte first.
  const std::uint8_t marque_sof[] = {0xFF, 0xC0};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(marque_sof), std::end(marque_sof));
  ASSERT_NE(sof, jpeg.end());
  sof[5] = sof[6] = sof[7] = sof[8] = 0xEA;  // 60138 × 60138
  // 60138 × 60138 × 4 bytes would be about 14.5 GB. The refusal has to come from the size claimed
  // in the header, as the file itself is tiny.
  const auto enorme = appeler({{"mode", "image"}, {"image", octets(jpeg)}});
  EXPECT_TRUE(enorme.texte().starts_with("image illisible : image trop grande")) << enorme.texte();
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::flou);

  // Truncated pictures are refused rather than shown half grey, however large they claim to be.
  const auto tronque = [&](std::vector<std::uint8_t> o, std::size_t garder) {
    o.resize(garder);
    return appeler({{"mode", "image"}, {"image", octets(o)}}).texte();
  };
  // Cutting 40 bytes off the end removes compressed data while the header stays intact and still
  // announces 256 × 256.
  const auto grand_jpeg = jpeg_uni(256, 256);
  EXPECT_EQ(tronque(grand_jpeg, grand_jpeg.size() - 40), "image illisible : JPEG endommagé : fichier tronqué");
  auto declare = jpeg_uni(16, 16);
  const auto sof2 = std::search(declare.begin(), declare.end(), std::begin(marque_sof), std::end(marque_sof));
  // 11585 × 11585 × 4 is 536,848,900 bytes. This claim gets past the size check, so the error must
  // be about the missing data and not about the dimensions.
  sof2[5] = sof2[7] = 0x2D;
  sof2[6] = sof2[8] = 0x41;  // 11585 × 11585 in a few hundred bytes
  EXPECT_EQ(tronque(declare, declare.size()), "image illisible : JPEG endommagé : fichier tronqué");
  const auto grand_png = png_uni(300, 300);
  EXPECT_TRUE(tronque(grand_png, grand_png.size() / 2).starts_with("image illisible : PNG endommagé"));
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::flou);

  // Mode names are case-sensitive, and an unknown one is no error: the reply is null and the
  // background is turned off.
  EXPECT_EQ(appeler({{"mode", "Flou"}}).texte(), "null");
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::aucun);
  // Blur is set again first, so that the last read proves that the empty mode really went back to
  // none.
  EXPECT_EQ(appeler({{"mode", "flou"}, {"image", nullptr}}).texte(), "null");
  EXPECT_EQ(appeler({{"mode", ""}, {"image", nullptr}}).texte(), "null");
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::aucun);

  // A missing mode is the dispatcher's refusal, and the mode stays.
  EXPECT_EQ(appeler(soriel::pont::Json::object()).sorte(), soriel::pont::Reponse::Sorte::Erreur);
}

TEST_F(CommandeReglerFond, ImagesDecodeesEtReduites) {
  // 3840 × 100 is halved to 1920 × 50. The sample at 4 × 1000 is the red byte of pixel 1000.
  EXPECT_EQ(appeler({{"mode", "image"}, {"image", octets(png_uni(3840, 100))}}).texte(), "null");
  auto mode = lire_mode_fond();
  ASSERT_EQ(mode.sorte, SorteFond::image);
  EXPECT_EQ(mode.image->largeur, 1920u);
  EXPECT_EQ(mode.image->hauteur, 50u);
  EXPECT_EQ(mode.image->pixels.size(), 1920u * 50 * 4);
  EXPECT_NEAR(mode.image->pixels[4 * 1000], 200, 1);
  // Kept to check at the end that a later picture gets another number, since the background cache
  // tells pictures apart by it.
  const auto premier = mode.image->numero;

  // Tall pictures shrink too, and a large JPEG goes through the decoder's own reduction first.
  EXPECT_EQ(appeler({{"mode", "image"}, {"image", octets(png_uni(100, 4000))}}).texte(), "null");
  mode = lire_mode_fond();
  // 100 × 1920 / 4000 = 48. The sample below, 4 × (48 × 1000 + 20), is row 1000, column 20.
  EXPECT_EQ(mode.image->largeur, 48u);
  EXPECT_EQ(mode.image->hauteur, 1920u);
  EXPECT_NEAR(mode.image->pixels[4 * (48 * 1000 + 20)], 200, 1);
  EXPECT_EQ(appeler({{"mode", "image"}, {"image", octets(jpeg_uni(4000, 3000))}}).texte(), "null");
  mode = lire_mode_fond();
  EXPECT_EQ(mode.image->largeur, 1920u);
  EXPECT_EQ(mode.image->hauteur, 1440u);
  // JPEG is lossy, hence a tolerance of 2 here; the sample is row 700, column 900.
  EXPECT_NEAR(mode.image->pixels[4 * (1920 * 700 + 900)], 90, 2);
  EXPECT_EQ(mode.image->pixels[4 * (1920 * 700 + 900) + 3], 255);

  // A picture already within the limit keeps its size; it is not enlarged to 1920.
  EXPECT_EQ(appeler({{"mode", "image"}, {"image", octets(jpeg_uni(100, 50))}}).texte(), "null");
  mode = lire_mode_fond();
  EXPECT_EQ(mode.image->largeur, 100u);
  EXPECT_EQ(mode.image->hauteur, 50u);
  EXPECT_NEAR(mode.image->pixels[0], 90, 2);
  EXPECT_EQ(mode.image->pixels[3], 255);
  EXPECT_NE(mode.image->numero, premier);
}

// Two choices in quick succession, the first a picture still decoding when the second arrives:
// the one made last is the one that stays, whichever finishes last.
TEST_F(CommandeReglerFond, LeDernierChoixArriveGagne) {
  using soriel::pont::Json;
  const Json image = {{"mode", "image"}, {"image", octets(png_uni(3840, 2400))}};
  const Json flou = {{"mode", "flou"}, {"image", nullptr}};
  // Both orders are run. With the picture first, the slow command may finish after the newer one
  // and must not overwrite it; with the picture second, the slow command is the newer one and must
  // win.
  const struct {
    Json premier, second;
    SorteFond attendue;
  } cas[] = {{image, flou, SorteFond::flou}, {flou, image, SorteFond::image}};
  for (const auto& c : cas) {
    auto f1 = lancer("regler_fond", c.premier);
    auto f2 = lancer("regler_fond", c.second);
    // The wait is bounded so that a stuck command fails the test; get() alone would block for
    // good.
    ASSERT_EQ(f1.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(f1.get().texte(), "null");
    EXPECT_EQ(f2.get().texte(), "null");
    EXPECT_EQ(lire_mode_fond().sorte, c.attendue) << c.premier.at("mode");
  }
}

TEST(ReglageFond, UnReglagePlusAncienNeRemplacePasUnPlusRecent) {
  ModeRestaure restaure;
  // Numbers give the order of the requests, whatever the order of the stores. The newer number
  // stores blur first; the older one then tries to store none and is dropped.
  const auto lent = numeroter_reglage();
  const auto rapide = numeroter_reglage();
  stocker_mode_fond(ModeFond{SorteFond::flou, nullptr}, rapide);
  stocker_mode_fond(ModeFond{}, lent);
  EXPECT_EQ(lire_mode_fond().sorte, SorteFond::flou);
}

namespace {

// A gate the test opens; the fake network waits on it.
struct Porte {
  std::mutex verrou;
  std::condition_variable signal;
  bool ouverte = false;
  void ouvrir() {
    {
      // The flag is set under the lock, so a waiter cannot check it, miss the change and then
      // sleep past the notification.
      std::lock_guard g(verrou);
      ouverte = true;
    }
    signal.notify_all();
  }
  void attendre() {
    std::unique_lock g(verrou);
    // The predicate covers a gate opened before the wait starts as well as spurious wake-ups. Once
    // open, the gate lets later callers straight through.
    signal.wait(g, [&] { return ouverte; });
  }
};

// Holds the first tensor until the gate opens, so that the mask stays what the test writes.
struct ReseauRetenu : Reseau {
  // Shared with the fixture, so the gate exists for as long as the network may wait on it.
  std::shared_ptr<Porte> porte;
  explicit ReseauRetenu(std::shared_ptr<Porte> p) : porte(std::move(p)) {}
  SortieReseau executer(const std::vector<float>&) override {
    porte->attendre();
    return SortieReseau{false, {}};
  }
};

// Throws on each call, which is what makes the link give up in the last test.
struct ReseauEnPanne : Reseau {
  SortieReseau executer(const std::vector<float>&) override { throw std::runtime_error("panne simulée"); }
};

}  // namespace

// Gives each test its own EtatFond, whose loader builds a link around the gated network and counts
// its calls. The loader runs inside appliquer_fond and not in SetUp, so chargements stays 0 until
// a frame needs the effect, and a test can still replace etat.charger.
class AppliquerFond : public ::testing::Test {
 protected:
  std::shared_ptr<Porte> porte = std::make_shared<Porte>();
  int chargements = 0;
  ModeRestaure restaure;
  EtatFond etat;

  void SetUp() override {
    etat.charger = [this] {
      ++chargements;
      return std::make_unique<LienDetourage>(Disposition::NCHW, std::make_unique<ReseauRetenu>(porte));
    };
    // The notes are the process's: mark them so that the test sees whether this source wrote.
    soriel::suivi::ajouter_note("fond_ms", "avant");
    soriel::suivi::ajouter_note("fond_images", "avant");
  }
  // The gate opens before the members are destroyed. A worker blocked in executer would otherwise
  // have no way to return while etat is being torn down.
  ~AppliquerFond() override { porte->ouvrir(); }
  static soriel::pont::Json note(const char* cle) { return soriel::suivi::notes_processus().copie()[cle]; }
  // Writes the whole mask under its own lock. etat.lien_detourage is dereferenced, so a call to
  // appliquer_fond must have loaded it first.
  void masque(float valeur) {
    std::lock_guard g(etat.lien_detourage->masque().verrou);
    etat.lien_detourage->masque().valeurs.fill(valeur);
  }
};

TEST_F(AppliquerFond, AucunNeTouchePasAuxImages) {
  const auto image = uniforme(64, 64, 50, 60, 70);
  // Equal plane pointers mean that the very same buffer came back, with no copy. The link is not
  // loaded and the frame is not counted either.
  EXPECT_EQ(appliquer_fond(etat, image).data_y(), image.data_y());
  EXPECT_EQ(chargements, 0);
  EXPECT_EQ(etat.compteur, 0u);
}

TEST_F(AppliquerFond, FlouSelonLeMasque) {
  stocker_mode_fond(ModeFond{SorteFond::flou, nullptr});
  // The odd width of 65 gives an output of 64, so the expected blur is computed on 64 columns but
  // with the source's own stride.
  auto image = uniforme(65, 48, 0, 90, 160);
  for (int y = 0; y < 48; ++y)
    for (int x = 32; x < 65; ++x) image.data_y()[y * image.stride_y() + x] = 240;

  // Right after loading the mask is empty: only the blurred background shows.
  const auto fond = appliquer_fond(etat, image);
  EXPECT_EQ(chargements, 1);
  ASSERT_EQ(fond.width(), 64);
  ASSERT_EQ(fond.height(), 48);
  EXPECT_EQ(fond.stride_u(), 32);
  const auto flou = flouter_plan(image.data_y(), image.stride_y(), 64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(fond.data_y()[y * 64 + x], flou[y * 64 + x]) << x << "," << y;
  // The chroma planes are uniform, and blurring leaves them at 90 and 160.
  EXPECT_EQ(fond.data_u()[5], 90);
  EXPECT_EQ(fond.data_v()[5], 160);
  // The gated network still holds the first tensor, so no result can overwrite the mask written
  // next.
  EXPECT_TRUE(etat.lien_detourage->occupe());

  // A full mask keeps the frame as it is.
  masque(1.0f);
  const auto personne = appliquer_fond(etat, image);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(personne.data_y()[y * 64 + x], image.data_y()[y * image.stride_y() + x]);
  EXPECT_EQ(chargements, 1);
  EXPECT_EQ(etat.compteur, 2u);
  EXPECT_GT(etat.moyenne_ms, 0.0f);
}

TEST_F(AppliquerFond, ImageDeRemplacementEnCache) {
  auto image_fond = [](std::uint64_t numero) {
    // 4 × 4 pixels of 4 bytes make the 64 zeros. The number is a parameter since the cache goes by
    // it and not by the pixels.
    return std::make_shared<ImageFond>(ImageFond{4, 4, std::vector<std::uint8_t>(64, 0), numero});
  };
  stocker_mode_fond(ModeFond{SorteFond::image, image_fond(1001)});
  const auto image = uniforme(64, 48, 200, 128, 128);
  const auto sortie = appliquer_fond(etat, image);
  EXPECT_EQ(sortie.data_y()[0], 16);  // black picture, limited range
  ASSERT_TRUE(etat.fond_cache);
  EXPECT_EQ(etat.fond_cache->image, 1001u);
  EXPECT_EQ(etat.fond_cache->largeur, 64);

  // Equal pixels in a new picture, and a new frame size, both rebuild it.
  stocker_mode_fond(ModeFond{SorteFond::image, image_fond(1002)});
  appliquer_fond(etat, image);
  EXPECT_EQ(etat.fond_cache->image, 1002u);
  appliquer_fond(etat, uniforme(96, 40, 200, 128, 128));
  EXPECT_EQ(etat.fond_cache->largeur, 96);
  EXPECT_EQ(etat.fond_cache->hauteur, 40);
  // With a full mask the frame's 200 hides the black picture completely, also after the return to
  // 64 × 48.
  masque(1.0f);
  EXPECT_EQ(appliquer_fond(etat, image).data_y()[0], 200);
}

TEST_F(AppliquerFond, PetitesImagesEtNotes) {
  stocker_mode_fond(ModeFond{SorteFond::flou, nullptr});
  const auto etroite = uniforme(30, 720, 10, 20, 30);
  // A frame 30 wide comes back as the same buffer, yet it counts towards the 60 frames between two
  // notes.
  EXPECT_EQ(appliquer_fond(etat, etroite).data_y(), etroite.data_y());
  EXPECT_EQ(etat.compteur, 1u);
  const auto image = uniforme(64, 64, 10, 20, 30);
  // 58 more frames make 59 with the narrow one, and the notes still hold "avant"; the next frame
  // is the 60th and writes them.
  for (int i = 1; i < 59; ++i) appliquer_fond(etat, image);
  EXPECT_EQ(note("fond_images"), "avant");
  EXPECT_EQ(note("fond_ms"), "avant");
  appliquer_fond(etat, image);
  EXPECT_EQ(note("fond_images"), 60u);
  ASSERT_TRUE(note("fond_ms").is_number());
  const double ms = note("fond_ms").get<double>();
  // Rounding to one decimal again changes nothing, which proves that the note was already rounded.
  // Its text must not use an exponent either.
  EXPECT_EQ(ms, std::round(ms * 10) / 10);
  EXPECT_EQ(note("fond_ms").dump().find('e'), std::string::npos);
  // 59 frames bring the count to 119 with no new note; frame 120 writes the second one.
  for (int i = 0; i < 59; ++i) appliquer_fond(etat, image);
  EXPECT_EQ(note("fond_images"), 60u);
  appliquer_fond(etat, image);
  EXPECT_EQ(note("fond_images"), 120u);
}

TEST_F(AppliquerFond, ChargementImpossible) {
  stocker_mode_fond(ModeFond{SorteFond::flou, nullptr});
  // A null link means that loading failed. 120 frames would be enough for two notes, yet the
  // loader runs once and no note is written.
  etat.charger = [this] {
    ++chargements;
    return std::unique_ptr<LienDetourage>();
  };
  const auto image = uniforme(64, 64, 10, 20, 30);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(appliquer_fond(etat, image).data_y(), image.data_y());
  EXPECT_EQ(chargements, 1);
  EXPECT_TRUE(etat.echec);
  EXPECT_EQ(note("fond_images"), "avant");
}

TEST_F(AppliquerFond, EchecsRepetesCoupentLEffet) {
  faux::JournalCapture journal("soriel_client::fond");
  stocker_mode_fond(ModeFond{SorteFond::flou, nullptr});
  etat.charger = [] { return std::make_unique<LienDetourage>(Disposition::NCHW, std::make_unique<ReseauEnPanne>()); };
  const auto image = uniforme(64, 64, 10, 20, 30);
  // Frames go through the effect (an empty mask) until the worker gives up, then pass unaltered.
  bool inchangee = false;
  // The failures build up on the worker's side, so frames are sent 1 ms apart until the same
  // buffer comes back, with 2000 tries as the limit.
  for (int i = 0; i < 2000 && !inchangee; ++i) {
    inchangee = appliquer_fond(etat, image).data_y() == image.data_y();
    if (!inchangee) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(inchangee);
  EXPECT_TRUE(etat.echec);
  // Giving up also releases the link, and the next frame passes unaltered without it.
  EXPECT_FALSE(etat.lien_detourage);
  EXPECT_EQ(appliquer_fond(etat, image).data_y(), image.data_y());
  // One more frame has gone through since the failure, so a count of 1 shows that the warning is
  // not repeated for each frame.
  journal.arreter();
  EXPECT_EQ(journal.commencant_par("warning détourage impossible"), 1u);
}
