/*
 * Checks the separation of a person from the camera background, from frame to mask. tenseur_image
 * samples a frame into a 256 × 256 RGB tensor, a Reseau turns that into one value per pixel,
 * fondre_sortie blends the values into the running mask, and LienDetourage does this on a worker
 * thread, one frame at a time, while copier_masque reads the result. The worker's timing is tested
 * with a fake network held at a gate. The real engine runs on drawn pictures and is compared with
 * OpenCV.
 */
#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fond/detourage.hpp"
#include "fond/reseau_opencv.hpp"
#include "journal_capture.hpp"

using namespace soriel::fond;
using plateforme::livekit::VideoFrame;
using namespace std::chrono_literals;

namespace {

// An unreadable file gives an empty vector, which a missing test model would otherwise pass on to
// the loader.
std::vector<std::uint8_t> lire_fichier(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Asks again every millisecond and gives up after the limit, so a stuck worker fails the test
// instead of hanging it. The steady clock keeps the limit right when the system time changes.
template <class F>
bool attendre_que(F condition, std::chrono::milliseconds limite = 5000ms) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

VideoFrame depuis_rgba(const std::vector<std::uint8_t>& rgba, int l, int h) {
  auto image = VideoFrame(l, h);
  // libyuv names formats by their little-endian word, so its ABGR is the byte order R, G, B, A
  // used here.
  libyuv::ABGRToI420(rgba.data(), l * 4, image.data_y(), image.stride_y(), image.data_u(), image.stride_u(), image.data_v(), image.stride_v(), l, h);
  return image;
}

// A head and shoulders in front of a wall with a grid: skin-coloured head with hair, neck, dark
// jacket over the shoulders.
VideoFrame personne_synthetique() {
  const int l = 640, h = 480;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(l) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < l; ++x) {
      const double sx = x * 512.0 / l, sy = y * 512.0 / h;  // drawn on a 512 × 512 plan
      // Painted from back to front, each later shape covering the earlier ones: wall, grid,
      // jacket, neck, head, then hair.
      int r = 200, g = 190, b = 170;
      if (static_cast<int>(sx) % 32 < 2 || static_cast<int>(sy) % 32 < 2) r = 150, g = 140, b = 120;
      const double tx = (sx - 256) / 200, ty = (sy - 560) / 230;
      if (tx * tx + ty * ty < 1) r = 30, g = 40, b = 110;
      if (sx > 226 && sx < 286 && sy > 280 && sy < 340) r = 220, g = 170, b = 140;
      const double hx = (sx - 256) / 75, hy = (sy - 210) / 95;
      if (hx * hx + hy * hy < 1) {
        r = 225, g = 180, b = 150;
        // Hair is the outer part of the head's ellipse (above 0.45 of the squared radius) in its
        // upper region only, so the face stays skin-coloured.
        if (sy < 170 && hx * hx + hy * hy > 0.45) r = 60, g = 40, b = 25;
      }
      auto* p = &rgba[(static_cast<std::size_t>(y) * l + x) * 4];
      p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(b), p[3] = 255;
    }
  return depuis_rgba(rgba, l, h);
}

// The same wall colour with no grid and nobody in front, for the case where the mask must stay
// empty.
VideoFrame mur_uni() {
  std::vector<std::uint8_t> rgba(640 * 480 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 1] = 190, rgba[i + 2] = 170, rgba[i + 3] = 255;
  return depuis_rgba(rgba, 640, 480);
}

// A counting gate: each opening lets one caller through. Openings are kept in the count, so one
// made before the worker arrives is not lost.
struct Porte {
  std::mutex verrou;
  std::condition_variable signal;
  int ouvertures = 0;
  void ouvrir(int n = 1) {
    {
      std::lock_guard g(verrou);
      ouvertures += n;
    }
    signal.notify_all();
  }
  void passer() {
    std::unique_lock g(verrou);
    // The condition covers both spurious wake-ups and openings that came before the wait.
    signal.wait(g, [&] { return ouvertures > 0; });
    --ouvertures;
  }
};

// Counts its runs; each one waits for the test to let it through, then answers all 1.
struct ReseauCompte : Reseau {
  std::shared_ptr<Porte> porte;
  // Shared with the test, which still reads the count after the network has been moved into the
  // link.
  std::shared_ptr<std::atomic<int>> appels;
  SortieReseau executer(const std::vector<float>& t) override {
    // Counted before waiting at the gate, so once the test sees the new count, the worker is
    // inside the network and the link is busy.
    ++*appels;
    EXPECT_EQ(t.size(), TAILLE_TENSEUR);
    porte->passer();
    return SortieReseau{true, std::vector<float>(TAILLE_MASQUE, 1.0f)};
  }
};

std::vector<std::string> lignes_journal(const std::function<void()>& action) {
  faux::JournalCapture journal("soriel_client::fond", "%v", 32);
  action();
  return journal.lignes();
}

bool contient(const std::vector<std::string>& lignes, const std::string& texte) {
  return std::any_of(lignes.begin(), lignes.end(), [&](const std::string& l) { return l.find(texte) != std::string::npos; });
}

}  // namespace

TEST(Detourage, FusionDeLaSortie) {
  MasqueDetourage masque;
  const SortieReseau un{true, std::vector<float>(TAILLE_MASQUE, 1.0f)};
  // Each blend keeps 40% of the old mask and adds 60% of the new value: 0.6, then 0.4 × 0.6 + 0.6
  // = 0.84, then 0.4 × 0.84 + 0.6 = 0.936.
  for (float attendu : {0.6f, 0.84f, 0.936f}) {
    ASSERT_TRUE(fondre_sortie(un, masque));
    EXPECT_NEAR(masque.valeurs[12345], attendu, 1e-6);
  }

  struct Cas {
    const char* nom;
    float autre;      // the one value that differs, at index 7
    float attendu0;   // mask at index 0 (value 0.5 there) after one blend from 0
    float attendu7;
  };
  // As a logit, 0.5 becomes 0.6225 through the sigmoid, and 60% of that is about 0.3735; read as a
  // probability it would give 0.3.
  const float sig = 0.6f / (1.0f + std::exp(-0.5f));
  // One value outside the range switches the whole output to logits, which is why index 0 is
  // checked along with index 7. The bounds themselves still count as probabilities and are
  // clamped, 1.01 to 1 and -0.01 to 0. A NaN becomes 0 without causing the switch.
  const Cas cas[] = {
      {"une valeur hors de [-0.01, 1.01] : tout en logits", 1.02f, sig, 0.6f / (1.0f + std::exp(-1.02f))},
      {"bornes exactes : probabilités", 1.01f, 0.3f, 0.6f},
      {"borne basse exacte", -0.01f, 0.3f, 0.0f},
      {"NaN vaut 0", NAN, 0.3f, 0.0f},
  };
  for (const auto& c : cas) {
    MasqueDetourage m;
    SortieReseau s{true, std::vector<float>(TAILLE_MASQUE, 0.5f)};
    s.valeurs[7] = c.autre;
    ASSERT_TRUE(fondre_sortie(s, m)) << c.nom;
    EXPECT_NEAR(m.valeurs[0], c.attendu0, 1e-6) << c.nom;
    EXPECT_NEAR(m.valeurs[7], c.attendu7, 1e-6) << c.nom;
  }

  // An output that is not in floats, or is one value short, is refused before the mask is touched.
  MasqueDetourage intact;
  EXPECT_FALSE(fondre_sortie(SortieReseau{false, std::vector<float>(TAILLE_MASQUE, 1.0f)}, intact));
  EXPECT_FALSE(fondre_sortie(SortieReseau{true, std::vector<float>(TAILLE_MASQUE - 1, 1.0f)}, intact));
  EXPECT_EQ(intact.valeurs[0], 0.0f);
}

TEST(Detourage, TenseurDeLImage) {
  auto image = VideoFrame(1280, 720);
  // Video-range black: luma 16 with both chroma planes at the neutral 128. These writes count on
  // rows packed with no padding.
  std::memset(image.data_y(), 16, 1280 * 720);
  std::memset(image.data_u(), 128, 640 * 360);
  std::memset(image.data_v(), 128, 640 * 360);
  // Row 255 × 720 / 256 = 717.2, cut to 717; row 254 gives 714.4, so 714, which stays black. Only
  // the last tensor row sees the white line.
  std::memset(image.data_y() + 717 * 1280, 235, 1280);  // the row that tensor row 255 samples
  // Tensor column 1 samples luma column 1280 / 256 = 5. Chroma has half the resolution, so that
  // pixel uses row 717 / 2 = 358 and column 5 / 2 = 2.
  image.data_v()[358 * 640 + 2] = 255;                  // the chroma sample of (255, 1): strong red
  const auto nchw = tenseur_image(image, Disposition::NCHW);
  const auto nhwc = tenseur_image(image, Disposition::NHWC);
  const std::size_t p = 255 * 256 + 1;
  EXPECT_NEAR(nchw[255 * 256 + 0], 0.9997f, 1e-4);  // R of (255, 0)
  EXPECT_NEAR(nchw[2 * TAILLE_MASQUE + 255 * 256 + 5], 0.9997f, 1e-4);
  EXPECT_EQ(nchw[254 * 256 + 0], 0.0f);  // row 254 samples row 714: black
  EXPECT_EQ(nchw[p], 1.0f);              // red clamped to 1
  EXPECT_NEAR(nchw[2 * TAILLE_MASQUE + p], 0.9997f, 1e-4);  // no blue shift
  // Both layouts hold the same values: NCHW stores three whole planes one after the other, NHWC
  // stores the three channels of each pixel together.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(nhwc[p * 3 + c], nchw[c * TAILLE_MASQUE + p]) << c;
}

TEST(Detourage, UneSeuleImageEnCours) {
  auto porte = std::make_shared<Porte>();
  auto appels = std::make_shared<std::atomic<int>>(0);
  auto reseau = std::make_unique<ReseauCompte>();
  reseau->porte = porte;
  reseau->appels = appels;
  {
    // The inner block ends the link's life before the owners of the gate are counted.
    LienDetourage lien(Disposition::NCHW, std::move(reseau));
    const auto image = VideoFrame(64, 64);
    std::array<float, TAILLE_MASQUE> copie{};
    lien.copier_masque(copie);
    EXPECT_EQ(copie[0], 0.0f);

    lien.proposer_image(image);
    // The worker must be inside the network before the next frames are offered, otherwise they
    // would not meet a busy link.
    ASSERT_TRUE(attendre_que([&] { return *appels == 1; }));
    lien.proposer_image(image);  // busy: neither of these is analysed
    lien.proposer_image(image);
    porte->ouvrir();
    ASSERT_TRUE(attendre_que([&] { return !lien.occupe(); }));
    EXPECT_EQ(*appels, 1);
    lien.copier_masque(copie);
    // 0.6 is the result of exactly one blend; a second analysed frame would have given 0.84.
    EXPECT_NEAR(copie[100], 0.6f, 1e-6);

    // The next frame after the worker finished is analysed; its thread is named.
    lien.proposer_image(image);
    ASSERT_TRUE(attendre_que([&] { return *appels == 2; }));
    int fils = 0;
    // Linux lists each thread of the process here, with its name in comm. The worker is still held
    // at the gate, so it is sure to be alive while the names are read.
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(t.path() / "comm");
      std::string nom;
      std::getline(comm, nom);
      fils += nom == "detourage";
    }
    EXPECT_EQ(fils, 1);
    // The second analysis is still waiting; without this opening the worker could not finish.
    porte->ouvrir();
  }  // releasing the link ends the worker
  // Only the test's own pointer is left, so the network and its share of the gate have been
  // destroyed.
  EXPECT_EQ(porte.use_count(), 1);
}

TEST(Detourage, Chargements) {
  std::unique_ptr<LienDetourage> lien;
  // Called without a loader, it uses the embedded model.
  auto lignes = lignes_journal([&] { lien = charger_detourage(); });
  ASSERT_TRUE(lien);
  EXPECT_EQ(lien->disposition(), Disposition::NCHW);
  EXPECT_TRUE(contient(lignes, "modèle de détourage chargé forme=NCHW"));

  const auto nhwc = lire_fichier(SORIEL_MODELES_ESSAI "/nhwc.onnx");
  ASSERT_FALSE(nhwc.empty());
  // This model does not accept NCHW, so loading must go on to the other layout and keep it.
  lignes = lignes_journal([&] { lien = charger_detourage(chargeur_xnnpack(nhwc)); });
  ASSERT_TRUE(lien);
  EXPECT_EQ(lien->disposition(), Disposition::NHWC);
  EXPECT_TRUE(contient(lignes, "modèle de détourage chargé forme=NHWC"));

  // The first 5000 bytes only, so the model breaks off in the middle. Both layouts fail, and the
  // single log line must give the reason for each of them, NCHW first.
  auto abime = std::vector<std::uint8_t>(modele_integre().begin(), modele_integre().begin() + 5000);
  lignes = lignes_journal([&] { lien = charger_detourage(chargeur_xnnpack(abime)); });
  EXPECT_FALSE(lien);
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_TRUE(contient(lignes, "fonds de caméra indisponibles erreur=[NCHW] lecture du modèle impossible : modèle ONNX tronqué"));
  EXPECT_TRUE(contient(lignes, " [NHWC] lecture du modèle impossible : "));

  const auto inconnu = lire_fichier(SORIEL_MODELES_ESSAI "/inconnu.onnx");
  ASSERT_FALSE(inconnu.empty());
  // Readable, but with an operation the engine does not support: this fails at the preparation
  // step, not at reading, and the text names the operation.
  lignes = lignes_journal([&] { lien = charger_detourage(chargeur_xnnpack(inconnu)); });
  EXPECT_FALSE(lien);
  EXPECT_TRUE(contient(lignes, "[NCHW] préparation du modèle impossible : opération Softmax non prise en charge"));
}

TEST(Detourage, LissageAvecLeVraiMoteur) {
  // A network whose output is 1 everywhere: the mask reads 0.6, 0.84, 0.936.
  const auto constant = lire_fichier(SORIEL_MODELES_ESSAI "/constant.onnx");
  auto lien = charger_detourage(chargeur_xnnpack(constant));
  ASSERT_TRUE(lien);
  const auto image = VideoFrame(64, 64);
  std::array<float, TAILLE_MASQUE> copie{};
  for (float attendu : {0.6f, 0.84f, 0.936f}) {
    lien->proposer_image(image);
    // A busy link drops new frames, so offering one too early would skip a blend and break the
    // series of values.
    ASSERT_TRUE(attendre_que([&] { return !lien->occupe(); }));
    lien->copier_masque(copie);
    EXPECT_NEAR(copie[TAILLE_MASQUE - 1], attendu, 1e-6);
  }
}

TEST(Detourage, ModeleIntegreSurUnePersonneEtSurUnMurVide) {
  const auto reseau = chargeur_xnnpack(modele_integre())(Disposition::NCHW);
  const auto personne = reseau->executer(tenseur_image(personne_synthetique(), Disposition::NCHW));
  ASSERT_TRUE(personne.flottants);
  ASSERT_EQ(personne.valeurs.size(), TAILLE_MASQUE);
  EXPECT_TRUE(std::all_of(personne.valeurs.begin(), personne.valeurs.end(), [](float v) { return v >= 0 && v <= 1; }));
  // The values are stored row by row, 256 to a row.
  auto en = [&](int ligne, int colonne) { return personne.valeurs[ligne * 256 + colonne]; };
  // Half of the drawing plan's scale: row 105, column 128 is the point (256, 210), the centre of
  // the head. Row 220 is 440 on the plan, inside the jacket.
  EXPECT_GT(en(105, 128), 0.9f);  // head
  EXPECT_GT(en(220, 128), 0.9f);  // torso
  // Two upper corners and a point on either side of the head, all of them wall.
  for (auto [i, j] : {std::pair{8, 8}, {8, 247}, {120, 10}, {120, 245}}) EXPECT_LT(en(i, j), 0.1f) << i << "," << j;
  double somme = 0;
  for (float v : personne.valeurs) somme += v;
  // The person should cover between a fifth and half of the picture, which rules out a mask that
  // is nearly empty or nearly full but right at the few points above.
  EXPECT_GT(somme / TAILLE_MASQUE, 0.2);
  EXPECT_LT(somme / TAILLE_MASQUE, 0.5);

  const auto mur = reseau->executer(tenseur_image(mur_uni(), Disposition::NCHW));
  EXPECT_LT(*std::max_element(mur.valeurs.begin(), mur.valeurs.end()), 0.1f);
}

// The engine gives the masks OpenCV's dnn module gave on the same model: on average within 1e-5,
// and within 1e-3 at any one value (both compute in 32-bit floats, in different orders, and a few
// edge values sit where the final sigmoid is steepest; 1e-3 is a quarter of a grey level once the
// compositing's smoothstep has turned the mask into alpha).
TEST(Detourage, MemesMasquesQuAvecOpenCV) {
  const auto nous = chargeur_xnnpack(modele_integre())(Disposition::NCHW);
  const auto reference = chargeur_opencv(modele_integre())(Disposition::NCHW);
  const auto personne = tenseur_image(personne_synthetique(), Disposition::NCHW);
  auto bruitee = personne;
  // A fixed seed gives the same noise at each run, so a failure can be repeated. The unsigned
  // product wraps modulo 2^32, which is well defined.
  std::uint32_t graine = 12345;
  for (float& v : bruitee) {
    graine = graine * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 give a number from 0 to just under 1, so the noise lies
    // between -0.15 and 0.15; the clamp then keeps the tensor in its normal range.
    v = std::clamp(v + (static_cast<float>(graine >> 8) / 16777216.0f - 0.5f) * 0.3f, 0.0f, 1.0f);
  }
  const std::pair<const char*, std::vector<float>> cas[] = {
      {"personne", personne}, {"personne bruitée", bruitee}, {"mur", tenseur_image(mur_uni(), Disposition::NCHW)}};
  for (const auto& [nom, tenseur] : cas) {
    const auto a = nous->executer(tenseur), b = reference->executer(tenseur);
    // Stops here on different sizes, since the loop below indexes both outputs with the length of
    // the first.
    ASSERT_EQ(a.valeurs.size(), b.valeurs.size()) << nom;
    float ecart = 0;
    double somme = 0;
    for (std::size_t k = 0; k < a.valeurs.size(); ++k) {
      // The largest difference catches a single wrong value that the average over 65536 values
      // would hide; the sum catches a small drift spread over the whole mask.
      ecart = std::max(ecart, std::abs(a.valeurs[k] - b.valeurs[k]));
      somme += std::abs(a.valeurs[k] - b.valeurs[k]);
    }
    EXPECT_LT(ecart, 1e-3f) << nom;
    EXPECT_LT(somme / static_cast<double>(a.valeurs.size()), 1e-5) << nom;
  }
}

TEST(Detourage, LeModeleRefuseLaDispositionNHWC) {
  try {
    // The wrong layout must already be refused by the loader, with an exception, before there is a
    // network to run.
    chargeur_xnnpack(modele_integre())(Disposition::NHWC);
    FAIL() << "the embedded model takes [1,3,256,256] only";
  } catch (const std::exception& e) {
    EXPECT_TRUE(texte_avec_causes(e).starts_with("préparation du modèle impossible : ")) << texte_avec_causes(e);
  }
}
