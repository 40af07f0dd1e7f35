/*
 * Tests the generated media in two steps: first the functions that compute hashes, samples and
 * pixels, against worked-out values, then the coroutines that feed frames into a live source. For
 * the second step a recording sink is attached before the task starts, and the test thread polls
 * it while the task runs. A future tells when the task has ended; from then on the recorded frames
 * no longer change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "media/paquet_image.hpp"
#include "media/sources_test.hpp"

using namespace soriel::media;
using namespace std::chrono_literals;

// The rows fit a one-byte hash that starts at 7 and takes h × 31 + byte modulo 256: "a" gives 217
// + 97 = 314, so 58. From that byte e they fit a pitch of 330 + 2e and a U of 64 + e / 2: 446 and
// 93 for 58.
TEST(SourcesTest, EmpreinteFrequenceEtCouleur) {
  struct Cas {
    const char* nom;
    int c, frequence, u, v;
  };
  const Cas cas[] = {
      {"", 7, 344, 67, 74},     {"a", 58, 446, 93, 151}, {"Alice", 185, 700, 156, 85},
      {"Test 2", 11, 352, 69, 80}, {"&", 255, 840, 191, 190},  // 7 × 31 + 38 = 255
  };
  for (const auto& c : cas) {
    const auto e = empreinte_nom(c.nom);
    EXPECT_EQ(e, c.c) << c.nom;
    EXPECT_EQ(frequence_bip(e), static_cast<float>(c.frequence)) << c.nom;
    const auto image = image_mire(0, e);
    EXPECT_EQ(image.data_u()[0], c.u) << c.nom;
    EXPECT_EQ(image.data_v()[0], c.v) << c.nom;
    EXPECT_EQ(image.data_u()[359 * 640 + 639], c.u) << c.nom;
    EXPECT_EQ(image.data_v()[359 * 640 + 639], c.v) << c.nom;
  }
}

// The tone sounds in frames 0 to 29, rests in 30 to 99 and comes back at 100. The phase carries
// over from call to call, so frames must be asked for in order. Second sample: 6000 × sin(2π × 344
// / 48000) ≈ 270.
TEST(SourcesTest, Bip) {
  float phase = 0;
  const auto t0 = trame_bip(0, 344, phase);
  const std::int16_t debut[] = {0, 270, 539, 808, 1074, 1339};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t0[i], debut[i]) << i;
  for (std::uint64_t n = 1; n < 30; ++n) {
    const auto t = trame_bip(n, 344, phase);
    EXPECT_NE(std::count(t.begin(), t.end(), 0), 480) << n;
  }
  for (std::uint64_t n = 30; n < 100; ++n) {
    const auto t = trame_bip(n, 344, phase);
    EXPECT_EQ(std::count(t.begin(), t.end(), 0), 480) << n;
  }
  // The phase ran on through the silence; float drift leaves it just off zero.
  const auto t100 = trame_bip(100, 344, phase);
  // 100 frames of 480 samples last one second at 48000 Hz, in which 344 Hz makes 344 whole cycles,
  // so the wave starts over almost where frame 0 did.
  const std::int16_t reprise[] = {8, 278, 547, 816};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(t100[i], reprise[i], 1) << i;
  const auto [min, max] = std::minmax_element(t0.begin(), t0.end());
  EXPECT_GE(*min, -6000);
  EXPECT_LE(*max, 6000);
  EXPECT_GT(*max, 5990);
}

// The bar is 80 pixels wide and starts at 12n modulo 1280: frame 101 starts at 1212 and is cut at
// the right edge, frame 320 is back at 0. The background fits 60 + 100y / 720 in whole numbers, so
// row 359 gives 60 + 49 = 109. At row 561 some columns hold 180 instead, and the bar still covers
// them.
TEST(SourcesTest, MireLuma) {
  struct Cas {
    std::uint64_t n;
    int x, y, luma;
  };
  const Cas cas[] = {
      {0, 0, 0, 235},     {0, 79, 0, 235},     {0, 80, 0, 60},      {0, 100, 0, 60},  {0, 100, 8, 61},
      {0, 100, 359, 109}, {0, 100, 560, 137},  {0, 100, 561, 180},  {0, 80, 561, 180}, {0, 160, 561, 137},
      {0, 0, 561, 235},   {0, 100, 719, 159},  {0, 1279, 719, 159}, {15, 0, 561, 180}, {15, 180, 561, 235},
      {15, 260, 561, 137}, {15, 80, 561, 137}, {1, 11, 0, 60},      {1, 12, 0, 235},  {1, 91, 0, 235},
      {1, 92, 0, 60},     {101, 1211, 0, 60},  {101, 1212, 0, 235}, {101, 1279, 0, 235}, {101, 0, 0, 60},
      {320, 0, 0, 235},   {320, 80, 0, 60},
  };
  for (const auto& c : cas) {
    const auto image = image_mire(c.n, 7);
    EXPECT_EQ(image.data_y()[c.y * image.stride_y() + c.x], c.luma) << "n=" << c.n << " (" << c.x << "," << c.y << ")";
  }
  const auto image = image_mire(0, 7);
  EXPECT_EQ(image.width(), 1280);
  EXPECT_EQ(image.height(), 720);
  EXPECT_EQ(image.stride_y(), 1280);
  EXPECT_EQ(image.stride_u(), 640);
}

namespace {

// What the room would see of a source: every frame pushed into it.
struct VideoEnregistree : plateforme::livekit::detail::VideoSink {
  std::mutex verrou;
  std::vector<int> barres;  // where each pushed frame's bar starts
  std::vector<std::int64_t> horodatages;
  // Row 0 is enough to find the bar, since the background there is 60; without a bright pixel the
  // result is the image width.
  void deliver(const VideoFrame& image, std::int64_t horodatage_us) override {
    int barre = 0;
    while (barre < image.width() && image.data_y()[barre] != 235) ++barre;
    std::lock_guard garde(verrou);
    barres.push_back(barre);
    horodatages.push_back(horodatage_us);
  }
  std::size_t nombre() {
    std::lock_guard garde(verrou);
    return barres.size();
  }
};

struct CanalEnregistre : soriel::pont::SortieCanal {
  std::mutex verrou;
  std::vector<std::vector<std::uint8_t>> paquets;
  bool ouvert = true;
  // Keeps the packet even when it answers false, so a test can count what was offered to a closed
  // channel.
  bool envoyer(std::vector<std::uint8_t> m) override {
    std::lock_guard garde(verrou);
    paquets.push_back(std::move(m));
    return ouvert;
  }
};

// Takes `max` frames, then closes its source as a room being left does.
struct AudioLimitee : plateforme::livekit::detail::AudioSink {
  std::atomic<int> acceptees_max;
  std::atomic<int> recues{0};
  std::mutex verrou;
  std::vector<std::vector<std::int16_t>> trames;
  AudioSource& source;
  AudioLimitee(int max, AudioSource& s) : acceptees_max(max), source(s) {}
  void deliver(const plateforme::livekit::AudioFrame& trame) override {
    {
      std::lock_guard garde(verrou);
      trames.push_back(trame.samples);
    }
    // Runs after verrou is released. With a maximum of 5, the fifth frame is still recorded and
    // then closes the source from inside its own delivery.
    if (++recues >= acceptees_max) source.close();
  }
  bool has_room() const override { return true; }
};

// Starts a task on the runtime and tells when it ended.
std::future<void> lancer_suivi(plateforme::Runtime& runtime, plateforme::Tache<void> tache) {
  auto fin = std::make_shared<std::promise<void>>();
  auto futur = fin->get_future();
  // The lambda captures nothing: a coroutine keeps its parameters in its frame, while captures
  // would die with the temporary lambda.
  runtime.lancer([](plateforme::Tache<void> t, std::shared_ptr<std::promise<void>> f) -> plateforme::Tache<void> {
    co_await std::move(t);
    f->set_value();
  }(std::move(tache), fin));
  return futur;
}

template <class F>
bool attendre_que(F condition, std::chrono::milliseconds limite = 5000ms) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

TEST(SourcesTest, MireJusquAArret) {
  plateforme::Runtime runtime(2, 2);
  auto source = std::make_shared<VideoSource>(1280, 720);
  auto vue = std::make_shared<VideoEnregistree>();
  source->attach(vue);
  auto sortie = std::make_shared<CanalEnregistre>();
  sortie->ouvert = false;  // the page is gone: the pattern keeps feeding the room
  auto arret = std::make_shared<std::atomic<bool>>(false);
  auto fin = lancer_suivi(runtime, video_de_test(runtime, source, soriel::pont::CanalImages(sortie), arret, 7));
  ASSERT_TRUE(attendre_que([&] { return vue->nombre() >= 5; }));
  arret->store(true);
  ASSERT_EQ(fin.wait_for(2s), std::future_status::ready);
  const auto poussees = vue->nombre();
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(vue->nombre(), poussees);

  // Frames in order, every second one to the page as "moi" at 640 × 360.
  for (std::size_t i = 0; i < poussees; ++i) EXPECT_EQ(vue->barres[i], static_cast<int>(12 * i));
  EXPECT_TRUE(std::is_sorted(vue->horodatages.begin(), vue->horodatages.end()));
  // Frames 0, 2, 4 and so on are sent: five pushed frames give (5 + 1) / 2 = 3 packets.
  EXPECT_EQ(sortie->paquets.size(), (poussees + 1) / 2);
  for (const auto& p : sortie->paquets) {
    // 640 × 360 pixels at 4 bytes make 921600, plus 9 more bytes.
    ASSERT_EQ(p.size(), 921'609u);
    EXPECT_EQ(p[1], 3);
  }
  runtime.arreter();
}

TEST(SourcesTest, BipSArreteQuandLaSourceFerme) {
  plateforme::Runtime runtime(2, 2);
  auto source = std::make_shared<AudioSource>(48000, 1, 100);
  auto limitee = std::make_shared<AudioLimitee>(5, *source);
  source->attach(limitee);
  auto arret = std::make_shared<std::atomic<bool>>(false);
  // The flag stays false here, so only the closing of the source can end the task.
  auto fin = lancer_suivi(runtime, bip_de_test(arret, 344, source));
  ASSERT_EQ(fin.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(limitee->recues.load(), 5);  // the closed source ends the task
  EXPECT_EQ(limitee->trames[0].size(), 480u);
  EXPECT_EQ(limitee->trames[0][1], 270);

  auto source2 = std::make_shared<AudioSource>(48000, 1, 100);
  // A limit far out of reach keeps this source open, which leaves the flag to end the task.
  auto sans_fin = std::make_shared<AudioLimitee>(1'000'000, *source2);
  source2->attach(sans_fin);
  auto arret2 = std::make_shared<std::atomic<bool>>(false);
  auto fin2 = lancer_suivi(runtime, bip_de_test(arret2, 344, source2));
  ASSERT_TRUE(attendre_que([&] { return sans_fin->recues >= 3; }));
  arret2->store(true);
  ASSERT_EQ(fin2.wait_for(1s), std::future_status::ready);
  const int recues = sans_fin->recues;
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(sans_fin->recues.load(), recues);
  runtime.arreter();
}
