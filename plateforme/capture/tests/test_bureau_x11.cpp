/*
 * Runs the X11 capturer against a simulated desktop whose windows and monitors have sizes and
 * colours the tests choose. A test builds the desktop, creates a capturer, lists its sources,
 * selects one by id and compares the captured size and centre pixel with what it opened. The
 * selection stays in the capturer between captures, so closing the window or changing the monitors
 * afterwards tests what a lost source gives.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "plateforme/capture/desktop.hpp"
#include "plateforme/capture/virtual_desktop.hpp"

using namespace plateforme::capture;

namespace {

struct Pixel {
  int b, g, r;
};

// One capture of the chosen source: the result and the pixel at the picture's centre.
struct Prise {
  // Starts as a failure, so a capture that never calls back cannot pass for a success.
  CaptureResult resultat = CaptureResult::PermanentError;
  int largeur = 0, hauteur = 0;
  Pixel centre{};
};

// The callback writes into a local by reference, so this relies on it running before capture()
// returns.
Prise prendre(DesktopCapturer& c) {
  Prise p;
  c.capture([&](CaptureResult r, const DesktopFrame* f) {
    p.resultat = r;
    if (!f) return;
    p.largeur = f->width, p.hauteur = f->height;
    // The stride counts bytes and a pixel takes four: in a 160x120 picture the centre is row 60,
    // byte 320 of that row.
    const auto* px = f->data + std::size_t(f->height / 2) * f->stride + std::size_t(f->width / 2) * 4;
    p.centre = {px[0], px[1], px[2]};
  });
  return p;
}

std::optional<DesktopSource> chercher(const std::vector<DesktopSource>& l, std::uint64_t id) {
  for (const auto& s : l)
    if (s.id == id) return s;
  return std::nullopt;
}

}  // namespace

TEST(BureauX11, FenetresListeesAvecLeurTitreUtf8EtCapturees) {
  VirtualDesktop bureau(800, 600, true);
  const auto rouge = bureau.open_window("Tableau — «rouge» ✓", 200, 30, 40, 160, 120);
  const auto vert = bureau.open_window("vert", 20, 180, 60, 100, 80);
  auto c = create_x11_capturer(SourceKind::Window, false);
  ASSERT_TRUE(c);
  const auto l = c->sources();
  ASSERT_TRUE(chercher(l, rouge));
  EXPECT_EQ(chercher(l, rouge)->title, "Tableau — «rouge» ✓");
  ASSERT_TRUE(chercher(l, vert));

  struct Cas {
    std::uint64_t id;
    int largeur, hauteur;
    Pixel couleur;
  };
  // open_window takes red, green, blue while Pixel holds blue, green, red: 200, 30, 40 is expected
  // back as {40, 30, 200}.
  for (const Cas& k : {Cas{rouge, 160, 120, {40, 30, 200}}, Cas{vert, 100, 80, {60, 180, 20}}}) {
    ASSERT_TRUE(c->select(k.id));
    const Prise p = prendre(*c);
    ASSERT_EQ(p.resultat, CaptureResult::Success);
    EXPECT_EQ(p.largeur, k.largeur);
    EXPECT_EQ(p.hauteur, k.hauteur);
    EXPECT_EQ(p.centre.b, k.couleur.b);
    EXPECT_EQ(p.centre.g, k.couleur.g);
    EXPECT_EQ(p.centre.r, k.couleur.r);
  }
  // Covered by another window, the shared one still shows its own picture.
  const auto dessus = bureau.open_window("dessus", 0, 0, 255, 400, 400);
  ASSERT_TRUE(c->select(vert));
  // Green tells the two windows apart: 180 for the shared one, 0 for the one opened over it.
  EXPECT_EQ(prendre(*c).centre.g, 180);

  bureau.close_window(vert);
  EXPECT_EQ(prendre(*c).resultat, CaptureResult::PermanentError) << "a closed window is never replaced";
  EXPECT_FALSE(c->select(vert));
  EXPECT_FALSE(chercher(c->sources(), vert));
  (void)dessus;
}

TEST(BureauX11, EcransDesMoniteursSansTitre) {
  VirtualDesktop bureau(1600, 600, false);
  bureau.set_monitors({{0, 0, 800, 600}, {800, 0, 800, 600}});
  const auto fond = bureau.open_window("fond", 10, 20, 30, 1600, 600);
  (void)fond;
  auto c = create_x11_capturer(SourceKind::Screen, true);
  ASSERT_TRUE(c);
  const auto l = c->sources();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].title, "");
  EXPECT_EQ(l[1].title, "");
  EXPECT_NE(l[0].id, l[1].id);

  // With nothing chosen, the first screen.
  Prise p = prendre(*c);
  ASSERT_EQ(p.resultat, CaptureResult::Success);
  EXPECT_EQ(p.largeur, 800);
  EXPECT_EQ(p.centre.r, 10);
  EXPECT_EQ(p.centre.b, 30);
  ASSERT_TRUE(c->select(l[1].id));
  p = prendre(*c);
  ASSERT_EQ(p.resultat, CaptureResult::Success);
  EXPECT_EQ(p.largeur, 800);
  EXPECT_EQ(p.hauteur, 600);
  EXPECT_FALSE(c->select(12345)) << "an id that names no screen changes nothing";

  bureau.set_monitors({{0, 0, 1600, 600}});
  // The fallback to the first screen holds only while nothing was chosen; a lost choice is an
  // error.
  EXPECT_EQ(prendre(*c).resultat, CaptureResult::PermanentError) << "a gone screen is never replaced";
}

TEST(BureauX11, SansAffichageAucunCapteur) {
  const char* avant = std::getenv("DISPLAY");
  // Copied before the environment changes, since the pointer from getenv may not survive setenv or
  // unsetenv; afterwards it only tells unset from set.
  const std::string garde = avant ? avant : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(create_x11_capturer(SourceKind::Screen, true));
  // A display that is named but cannot be reached must give no capturer, just like a missing name.
  setenv("DISPLAY", ":98765", 1);
  EXPECT_FALSE(create_x11_capturer(SourceKind::Window, true));
  if (avant) setenv("DISPLAY", garde.c_str(), 1);
  else unsetenv("DISPLAY");
}
