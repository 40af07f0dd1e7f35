/*
 * Follows a screen share from a raw image to the frames a video source delivers. A virtual desktop
 * supplies monitors and windows of known size and colour, so the tests can predict frame sizes and
 * centre colours. Starting a share gives either a stop flag or an error text; storing true in the
 * flag ends it, and a log line marks the end. Frames arrive from another thread into the Images
 * sink, so the tests poll it instead of reading it at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <libyuv.h>
#include <mutex>
#include <thread>

#include "attente.hpp"
#include "ecran/capture_ecran.hpp"
#include "journal_capture.hpp"
#include "plateforme/capture/virtual_desktop.hpp"

using namespace soriel;
using namespace std::chrono_literals;
namespace cap = plateforme::capture;
using plateforme::livekit::VideoFrame;

namespace {

// The capture thread calls deliver while the test reads, so each access to recues takes the lock.
struct Images : plateforme::livekit::detail::VideoSink {
  std::mutex verrou;
  std::vector<VideoFrame> recues;
  void deliver(const VideoFrame& f, std::int64_t) override {
    std::lock_guard g(verrou);
    recues.push_back(f);
  }
  std::size_t nombre() {
    std::lock_guard g(verrou);
    return recues.size();
  }
  // Needs at least one received frame, since back() on an empty vector is undefined: wait on
  // nombre() first. The copy stays usable after the lock is released.
  VideoFrame derniere() {
    std::lock_guard g(verrou);
    return recues.back();
  }
};

std::pair<std::shared_ptr<plateforme::livekit::VideoSource>, std::shared_ptr<Images>> source_ecran() {
  auto s = std::make_shared<plateforme::livekit::VideoSource>(1920, 1080, true);
  auto i = std::make_shared<Images>();
  s->attach(i);
  return {s, i};
}

using faux::attendre_que;

// The I420 values libyuv gives for one colour.
struct Yuv {
  int y, u, v;
};
Yuv yuv_de(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // libyuv names ARGB by its little-endian word, so the bytes in memory run B, G, R, A. Two by two
  // pixels is the smallest block that fills one chroma sample.
  const std::uint8_t argb[16] = {b, g, r, 255, b, g, r, 255, b, g, r, 255, b, g, r, 255};
  std::uint8_t y[4], u[1], v[1];
  libyuv::ARGBToI420(argb, 8, y, 2, u, 1, v, 1, 2, 2);
  return {y[0], u[0], v[0]};
}

// Chroma planes have half the size both ways: in a 1280x720 frame the centre is luma (640, 360)
// and chroma (320, 180). The tolerance of 1 absorbs rounding.
void centre_de_couleur(const VideoFrame& f, Yuv attendu) {
  const int x = f.width() / 2, y = f.height() / 2;
  EXPECT_NEAR(f.data_y()[y * f.stride_y() + x], attendu.y, 1);
  EXPECT_NEAR(f.data_u()[y / 2 * f.stride_u() + x / 2], attendu.u, 1);
  EXPECT_NEAR(f.data_v()[y / 2 * f.stride_v() + x / 2], attendu.v, 1);
}

// A started share gives a placeholder text, so a test that expected an error fails with a readable
// message instead of an exception from std::get.
std::string erreur_de(const std::variant<std::shared_ptr<std::atomic<bool>>, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(partage démarré)";
}

}  // namespace

TEST(Ecran, ImagesPaires) {
  std::vector<std::uint8_t> px(1281 * 4 * 721, 0);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 100, px[i + 2] = 50;  // B, G, R
  const auto f = ecran::image_ecran({1281, 721, 1281 * 4, px.data()});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width(), 1280);
  EXPECT_EQ(f->height(), 720);
  centre_de_couleur(*f, yuv_de(50, 100, 200));
  EXPECT_FALSE(ecran::image_ecran({1, 480, 4, px.data()}));
  EXPECT_FALSE(ecran::image_ecran({640, 1, 2560, px.data()}));
}

TEST(Ecran, SourcesEtPartageSurUnBureauVirtuel) {
  cap::VirtualDesktop bureau(1600, 600, true);
  bureau.set_monitors({{0, 0, 800, 600}, {800, 0, 800, 600}});
  // The odd size 161x121 must come out as 160x120 in the shared frame below.
  const auto orange = bureau.open_window("Présentation « Été » ✓", 230, 120, 20, 161, 121);
  const auto bleue = bureau.open_window("bleue", 20, 60, 200, 100, 100);

  const auto sources = ecran::sources_ecran();
  ASSERT_GE(sources.size(), 4u);
  EXPECT_EQ(sources[0].titre, "Écran 1");
  EXPECT_EQ(sources[1].titre, "Écran 2");
  EXPECT_FALSE(sources[0].fenetre);
  const auto json = pont::ecrire(ecran::serialiser_sources_ecran(sources));
  EXPECT_NE(json.find(R"({"id":)" + std::to_string(orange) + R"(,"titre":"Présentation « Été » ✓","fenetre":true})"),
            std::string::npos)
      << json;

  // Installed before the first share, because the count of stop lines runs over both shares: 1,
  // then 2.
  faux::JournalCapture j("soriel_client::ecran", "%v");
  auto [source, images] = source_ecran();
  auto r = ecran::lancer_capture_ecran(orange, true, source);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<std::atomic<bool>>>(r)) << erreur_de(r);
  ASSERT_TRUE(attendre_que([&] { return images->nombre() >= 2; }));
  const auto f = images->derniere();
  EXPECT_EQ(f.width(), 160);
  EXPECT_EQ(f.height(), 120);
  centre_de_couleur(f, yuv_de(230, 120, 20));

  std::get<0>(r)->store(true);
  ASSERT_TRUE(attendre_que([&] { return j.commencant_par("capture d'écran arrêtée") == 1; }));
  // Counted only after the stop line is logged: a frame may still be on its way just after the
  // flag is set.
  const auto apres = images->nombre();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(images->nombre(), apres) << "no frame after the stop";
  EXPECT_EQ(j.commencant_par("capture d'écran arrêtée"), 1u);

  // A window closed since it was listed, or a screen that is not there, is refused: never another source.
  bureau.close_window(bleue);
  EXPECT_EQ(erreur_de(ecran::lancer_capture_ecran(bleue, true, source)), ecran::FENETRE_DISPARUE);
  EXPECT_EQ(erreur_de(ecran::lancer_capture_ecran(424242, false, source)), ecran::ECRAN_DISPARU);

  // No id: the first screen.
  auto [source2, images2] = source_ecran();
  auto premier = ecran::lancer_capture_ecran(std::nullopt, false, source2);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<std::atomic<bool>>>(premier)) << erreur_de(premier);
  ASSERT_TRUE(attendre_que([&] { return images2->nombre() >= 1; }));
  EXPECT_EQ(images2->derniere().width(), 800);
  std::get<0>(premier)->store(true);
  ASSERT_TRUE(attendre_que([&] { return j.commencant_par("capture d'écran arrêtée") == 2; }));
}

TEST(Ecran, SansAffichageOuSansReponse) {
  const char* avant = std::getenv("DISPLAY");
  // Copied before unsetenv, which may invalidate the pointer getenv returned.
  const std::string garde = avant ? avant : "";
  unsetenv("DISPLAY");
  EXPECT_TRUE(ecran::sources_ecran().empty());
  auto [source, images] = source_ecran();
  EXPECT_EQ(erreur_de(ecran::lancer_capture_ecran(std::nullopt, false, source)), ecran::ECRAN_INDISPONIBLE);
  if (avant) setenv("DISPLAY", garde.c_str(), 1);

  // A capturer that takes too long, or a thread that ends without answering.
  auto lent = [](cap::SourceKind) -> std::unique_ptr<cap::DesktopCapturer> {
    std::this_thread::sleep_for(300ms);
    return nullptr;
  };
  // The capturer sleeps 300 ms against a patience of 50 ms, so the caller gives up first.
  EXPECT_EQ(erreur_de(ecran::lancer_capture_ecran(std::nullopt, false, source, lent, 50ms)), ecran::ECRAN_MUET);
  auto casse = [](cap::SourceKind) -> std::unique_ptr<cap::DesktopCapturer> { throw std::runtime_error("panne"); };
  EXPECT_EQ(erreur_de(ecran::lancer_capture_ecran(std::nullopt, false, source, casse)), ecran::ECRAN_MUET);
  EXPECT_EQ(images->nombre(), 0u);
}
