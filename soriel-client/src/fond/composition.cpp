/*
 * Prepares a background and blends a video frame over it. The background planes come either from a
 * blurred copy of a plane or from a picture scaled to cover the frame, and the blend weights come
 * from a person mask resampled to the chroma size. The blur and the mask share one scheme:
 * sampling positions are computed once per axis, then applied along rows and afterwards down
 * columns. Nothing is kept between calls, so the caller must make the sizes agree: `composer`
 * reads background planes without padding and one alpha byte per 2 × 2 block of luma.
 */
#include "fond/composition.hpp"

#include <libyuv/convert.h>

#include <algorithm>
#include <cmath>

namespace soriel::fond {
namespace {

// Sampling positions along one axis: for each output index, the two neighbours and the weight of
// the second, for a source of `n` cells.
struct Echantillon {
  int i0, i1;
  float f;
};

// Output pixel centres are mapped to cell centres, 16 pixels per cell. With at least three cells,
// x = 24 gives 24.5 / 16 − 0.5 = 1.03125: cells 1 and 2, with weight 0.03125 on the second. The
// clamp makes the pixels before the first centre and after the last one repeat the end cell.
std::vector<Echantillon> positions_flou(int sortie, int cellules) {
  std::vector<Echantillon> v(sortie);
  for (int x = 0; x < sortie; ++x) {
    const float p = std::clamp((static_cast<float>(x) + 0.5f) / 16.0f - 0.5f, 0.0f, static_cast<float>(cellules - 1));
    const int i0 = static_cast<int>(p);
    v[x] = {i0, std::min(i0 + 1, cellules - 1), p - static_cast<float>(i0)};
  }
  return v;
}

// Same centre-to-centre mapping, but the 256 mask cells are stretched over any output size. For an
// output of 640, x = 100 gives 100.5 × 256 / 640 − 0.5 = 39.7: cells 39 and 40, with weight 0.7 on
// the second.
std::vector<Echantillon> positions_masque(int sortie) {
  std::vector<Echantillon> v(sortie);
  for (int x = 0; x < sortie; ++x) {
    const float p = std::clamp((static_cast<float>(x) + 0.5f) * 256.0f / static_cast<float>(sortie) - 0.5f, 0.0f, 255.0f);
    const int i0 = static_cast<int>(p);
    v[x] = {i0, std::min(i0 + 1, 255), p - std::floor(p)};
  }
  return v;
}

// Linear interpolation written so that equal ends give exactly that value (a uniform plane stays
// uniform to the last bit).
inline float entre(float a, float b, float f) { return a + (b - a) * f; }

// Rounds n / 16 up, with a floor of two cells: 33 gives 3, 32 gives 2 and 10 also gives 2.
int cellules(int n) { return n >= 33 ? (n + 15) / 16 : 2; }

}  // namespace

std::vector<std::uint8_t> flouter_plan(const std::uint8_t* plan, int pas, int largeur, int hauteur) {
  const int gw = cellules(largeur);
  const int gh = cellules(hauteur);
  // Integer sums stay exact: a full block adds up to at most 256 × 255 = 65,280, far below the
  // 32-bit limit.
  std::vector<std::uint32_t> sommes(static_cast<std::size_t>(gw) * gh, 0);
  for (int y = 0; y < hauteur; ++y) {
    const std::uint8_t* ligne = plan + static_cast<std::ptrdiff_t>(y) * pas;
    std::uint32_t* s = sommes.data() + static_cast<std::size_t>(y / 16) * gw;
    for (int bx = 0; bx * 16 < largeur; ++bx) {
      // The last block of a row may be narrower: a width of 40 gives blocks of 16, 16 and 8
      // pixels.
      const int n = std::min(16, largeur - bx * 16);
      std::uint32_t somme = 0;
      for (int k = 0; k < n; ++k) somme += ligne[bx * 16 + k];
      s[bx] += somme;
    }
  }
  // A block past the plane's edge (small planes get a grid of 2) has no pixels and counts as 0.
  std::vector<float> grille(sommes.size());
  for (int by = 0; by < gh; ++by)
    for (int bx = 0; bx < gw; ++bx) {
      // The pixel count is recomputed from the geometry, so partial blocks at the right and bottom
      // are divided by the pixels they really summed.
      const int n = std::clamp(largeur - 16 * bx, 0, 16) * std::clamp(hauteur - 16 * by, 0, 16);
      const std::size_t i = static_cast<std::size_t>(by) * gw + bx;
      grille[i] = n ? static_cast<float>(sommes[i]) / static_cast<float>(n) : 0.0f;
    }

  // Each pass reads one buffer and writes the other, since smoothing in place would mix already
  // smoothed cells into their neighbours. The swap after each pass leaves the latest result in
  // `grille`.
  std::vector<float> suivante(grille.size());
  for (int passe = 0; passe < 2; ++passe) {
    for (int by = 0; by < gh; ++by)
      for (int bx = 0; bx < gw; ++bx) {
        float somme = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = by + dy, xx = bx + dx;
            // Neighbours outside the grid are left out of both the sum and the count, so a corner
            // cell is the mean of four cells and the borders are not darkened.
            if (yy < 0 || yy >= gh || xx < 0 || xx >= gw) continue;
            somme += grille[static_cast<std::size_t>(yy) * gw + xx];
            ++n;
          }
        suivante[static_cast<std::size_t>(by) * gw + bx] = somme / static_cast<float>(n);
      }
    grille.swap(suivante);
  }

  // Bilinear upsampling, done as two linear passes: along the rows of the grid, then down the
  // columns for each output row (contiguous, so the compiler vectorises it).
  const auto colonnes = positions_flou(largeur, gw);
  const auto lignes = positions_flou(hauteur, gh);
  // One full-width row per grid row: the horizontal interpolation is done once here and reused by
  // all the output rows that fall between the same two grid rows.
  std::vector<float> rangees(static_cast<std::size_t>(gh) * largeur);
  for (int by = 0; by < gh; ++by) {
    const float* g = grille.data() + static_cast<std::size_t>(by) * gw;
    float* r = rangees.data() + static_cast<std::size_t>(by) * largeur;
    for (int x = 0; x < largeur; ++x) r[x] = entre(g[colonnes[x].i0], g[colonnes[x].i1], colonnes[x].f);
  }
  std::vector<std::uint8_t> sortie(static_cast<std::size_t>(largeur) * hauteur);
  for (int y = 0; y < hauteur; ++y) {
    const Echantillon& ly = lignes[y];
    const float* r0 = rangees.data() + static_cast<std::size_t>(ly.i0) * largeur;
    const float* r1 = rangees.data() + static_cast<std::size_t>(ly.i1) * largeur;
    std::uint8_t* out = sortie.data() + static_cast<std::size_t>(y) * largeur;
    const float f = ly.f;
    for (int x = 0; x < largeur; ++x)
      out[x] = static_cast<std::uint8_t>(static_cast<int>(std::clamp(entre(r0[x], r1[x], f), 0.0f, 255.0f)));
  }
  return sortie;
}

std::uint8_t alpha_masque(float m) {
  // (m − 0.3) / 0.4 written so that float rounding still gives exactly 1 at 0.7 and 0 at 0.3.
  const float t = std::clamp((m * 10.0f - 3.0f) / 4.0f, 0.0f, 1.0f);
  // The curve 3t² − 2t³, scaled to a byte with the fraction dropped: m = 0.5 gives t = 0.5, then
  // 127.5, stored as 127.
  return static_cast<std::uint8_t>(static_cast<int>(std::clamp((3.0f - 2.0f * t) * t * t * 255.0f, 0.0f, 255.0f)));
}

// `masque` must hold COTE_MASQUE rows of COTE_MASQUE values; its length is not tested here.
std::vector<std::uint8_t> grille_alpha(std::span<const float> masque, int largeur, int hauteur) {
  const auto colonnes = positions_masque(largeur);
  const auto lignes = positions_masque(hauteur);
  // Along the mask's rows first, then down the columns for each output row.
  std::vector<float> rangees(static_cast<std::size_t>(COTE_MASQUE) * largeur);
  for (int i = 0; i < COTE_MASQUE; ++i) {
    const float* m = masque.data() + static_cast<std::size_t>(i) * COTE_MASQUE;
    float* r = rangees.data() + static_cast<std::size_t>(i) * largeur;
    for (int x = 0; x < largeur; ++x) r[x] = entre(m[colonnes[x].i0], m[colonnes[x].i1], colonnes[x].f);
  }
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(largeur) * hauteur);
  for (int y = 0; y < hauteur; ++y) {
    const Echantillon& ly = lignes[y];
    const float* r0 = rangees.data() + static_cast<std::size_t>(ly.i0) * largeur;
    const float* r1 = rangees.data() + static_cast<std::size_t>(ly.i1) * largeur;
    std::uint8_t* out = alpha.data() + static_cast<std::size_t>(y) * largeur;
    const float f = ly.f;
    // The step is applied after interpolation, so the transition is shaped at the output's
    // resolution rather than at the mask's.
    for (int x = 0; x < largeur; ++x) out[x] = alpha_masque(entre(r0[x], r1[x], f));
  }
  return alpha;
}

std::vector<std::uint8_t> toile_couverture(const ImageFond& image, int largeur, int hauteur) {
  const int iw = static_cast<int>(image.largeur), ih = static_cast<int>(image.hauteur);
  // The larger ratio wins, so both sides are covered and the other one overflows. A 400 × 100
  // picture on a 100 × 100 canvas gets s = 1 and ox = 150: columns 150 to 249 show.
  const float s = std::max(static_cast<float>(largeur) / static_cast<float>(iw),
                           static_cast<float>(hauteur) / static_cast<float>(ih));
  const float ox = (static_cast<float>(iw) * s - static_cast<float>(largeur)) / 2.0f;
  const float oy = (static_cast<float>(ih) * s - static_cast<float>(hauteur)) / 2.0f;
  auto source = [s](int i, float decalage, int n) {
    const float p = (static_cast<float>(i) + decalage) / s;
    // Rounding can put a position slightly outside the picture; both ends are held within 0 to n −
    // 1.
    return p <= 0.0f ? 0 : std::min(static_cast<int>(p), n - 1);
  };
  std::vector<int> colonnes(largeur);
  for (int x = 0; x < largeur; ++x) colonnes[x] = source(x, ox, iw);

  std::vector<std::uint8_t> toile(static_cast<std::size_t>(largeur) * hauteur * 4);
  for (int y = 0; y < hauteur; ++y) {
    const std::uint8_t* ligne = image.pixels.data() + static_cast<std::size_t>(source(y, oy, ih)) * iw * 4;
    std::uint8_t* out = toile.data() + static_cast<std::size_t>(y) * largeur * 4;
    for (int x = 0; x < largeur; ++x) {
      const std::uint8_t* px = ligne + static_cast<std::size_t>(colonnes[x]) * 4;
      out[4 * x] = px[0];
      out[4 * x + 1] = px[1];
      out[4 * x + 2] = px[2];
      // The canvas is opaque whatever the picture's own alpha, which is ignored.
      out[4 * x + 3] = 255;
    }
  }
  return toile;
}

FondCache preparer_image_fond(const ImageFond& image, int largeur, int hauteur) {
  const auto toile = toile_couverture(image, largeur, hauteur);
  FondCache cache{image.numero, largeur, hauteur, {}, {}, {}};
  cache.y.resize(static_cast<std::size_t>(largeur) * hauteur);
  // Exact halves suffice only because both sides are even: libyuv rounds an odd side up and would
  // write more chroma than this.
  cache.u.resize(static_cast<std::size_t>(largeur / 2) * (hauteur / 2));
  cache.v.resize(cache.u.size());
  // libyuv's "ABGR" is R, G, B, A in memory order.
  libyuv::ABGRToI420(toile.data(), largeur * 4, cache.y.data(), largeur, cache.u.data(), largeur / 2,
                     cache.v.data(), largeur / 2, largeur, hauteur);
  return cache;
}

plateforme::livekit::VideoFrame composer(const plateforme::livekit::VideoFrame& image, std::span<const std::uint8_t> alpha,
                          const std::uint8_t* fond_y, const std::uint8_t* fond_u, const std::uint8_t* fond_v) {
  // Clearing the low bit drops an odd last column or row (641 becomes 640), so every chroma sample
  // has its four luma pixels.
  const int W = image.width() & ~1, H = image.height() & ~1;
  const int cw = W / 2, ch = H / 2;
  plateforme::livekit::VideoFrame sortie(W, H);
  // (f·a + b·(255 − a) + 127) / 255 in 16 bits: the sum never exceeds 65,152, where
  // (v + 1 + v / 256) / 256 equals v / 255 exactly.
  auto melange = [](const std::uint8_t* f, const std::uint8_t* b, const std::uint8_t* a, std::uint8_t* out, int n) {
    for (int x = 0; x < n; ++x) {
      // With f = 200, b = 100 and a = 128, v is 38,427 and the next line gives 38,578 >> 8 = 150.
      // An alpha of 255 gives f exactly, and 0 gives b.
      const auto v = static_cast<std::uint16_t>(f[x] * a[x] + b[x] * (255 - a[x]) + 127);
      out[x] = static_cast<std::uint8_t>((v + 1 + (v >> 8)) >> 8);
    }
  };
  std::vector<std::uint8_t> alpha_luma(static_cast<std::size_t>(W));
  for (int y = 0; y < ch; ++y) {
    const std::uint8_t* a = alpha.data() + static_cast<std::size_t>(y) * cw;
    // Each alpha value is doubled across, and the loop below uses the row twice, so luma and
    // chroma of one 2 × 2 block blend with the same weight.
    for (int x = 0; x < cw; ++x) alpha_luma[2 * x] = alpha_luma[2 * x + 1] = a[x];
    for (int dy = 0; dy < 2; ++dy) {
      const int ly = 2 * y + dy;
      // The frame's planes are walked by their own strides, which may exceed the width; the
      // background's rows are exactly W bytes apart.
      melange(image.data_y() + static_cast<std::ptrdiff_t>(ly) * image.stride_y(), fond_y + static_cast<std::size_t>(ly) * W,
              alpha_luma.data(), sortie.data_y() + static_cast<std::ptrdiff_t>(ly) * sortie.stride_y(), W);
    }
    melange(image.data_u() + static_cast<std::ptrdiff_t>(y) * image.stride_u(), fond_u + static_cast<std::size_t>(y) * cw, a,
            sortie.data_u() + static_cast<std::ptrdiff_t>(y) * sortie.stride_u(), cw);
    melange(image.data_v() + static_cast<std::ptrdiff_t>(y) * image.stride_v(), fond_v + static_cast<std::size_t>(y) * cw, a,
            sortie.data_v() + static_cast<std::ptrdiff_t>(y) * sortie.stride_v(), cw);
  }
  return sortie;
}

}  // namespace soriel::fond
