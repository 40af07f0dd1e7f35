// Capture paths against their budgets, each on one core: a 1280 × 720 camera frame from the
// device's buffer to the pushed I420 frame and its "moi" packet (MJPEG ≤ 6 ms, YUYV ≤ 2 ms), the
// same with the blur or a background picture (≤ 33 ms a frame, the segmentation worker beside),
// and one 1920 × 1080 screen capture converted (≤ 10 ms; needs a display).
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include "camera/conversion.hpp"
#include "ecran/capture_ecran.hpp"
#include "fond/etat_fond.hpp"
#include "fond/mode_fond.hpp"
#include "media/paquet_image.hpp"
#include "plateforme/capture/fake_v4l2.hpp"

using namespace soriel;
namespace cap = plateforme::capture;

namespace {

constexpr int L = 1280, H = 720;

// A camera-like picture: smooth gradients with a little sensor noise, so that the JPEG is neither
// trivially small nor all edges.
const std::vector<std::uint8_t>& rgb_720p() {
  static const auto rgb = [] {
    std::vector<std::uint8_t> p(std::size_t(L) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < L; ++x) {
        auto* q = &p[(std::size_t(y) * L + x) * 3];
        const int bruit = ((x * 7) ^ (y * 13)) & 7;
        q[0] = std::uint8_t(x * 240 / L + bruit);
        q[1] = std::uint8_t(y * 240 / H + bruit);
        q[2] = std::uint8_t((x + y) * 240 / (L + H) + bruit);
      }
    return p;
  }();
  return rgb;
}

const std::vector<std::uint8_t>& mjpeg_720p() {
  static const auto j = cap::encode_jpeg(rgb_720p().data(), L, H);
  return j;
}

const std::vector<std::uint8_t>& yuyv_720p() {
  static const auto y = [] {
    std::vector<std::uint8_t> argb(std::size_t(L) * H * 4), out(std::size_t(L) * H * 2);
    libyuv::RAWToARGB(rgb_720p().data(), L * 3, argb.data(), L * 4, L, H);
    libyuv::ARGBToYUY2(argb.data(), L * 4, out.data(), L * 2, L, H);
    return out;
  }();
  return y;
}

// Device buffer → I420 → (effect) → source → packet, as the capture thread does per frame.
void chemin_camera(benchmark::State& etat, cap::Frame image, fond::SorteFond sorte, const char* budget) {
  fond::ModeFond mode;
  mode.sorte = sorte;
  if (sorte == fond::SorteFond::image) {
    auto i = std::make_shared<fond::ImageFond>();
    i->largeur = L, i->hauteur = H, i->numero = 1;
    i->pixels.assign(std::size_t(L) * H * 4, 90);
    mode.image = i;
  }
  fond::stocker_mode_fond(mode);
  camera::ConvertisseurCamera convertisseur;
  plateforme::livekit::VideoSource source(L, H);
  fond::EtatFond fond_source;
  // The model loads and the worker gives its first mask before the measure.
  for (int i = 0; i < 30 && sorte != fond::SorteFond::aucun; ++i) {
    fond::appliquer_fond(fond_source, *convertisseur.convertir(image));
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  std::int64_t t = 0;
  for (auto _ : etat) {
    auto i420 = convertisseur.convertir(image);
    const auto sortie = fond::appliquer_fond(fond_source, *i420);
    source.capture_frame(sortie, t += 33333);
    benchmark::DoNotOptimize(media::paquet_image("moi", sortie));
  }
  fond::stocker_mode_fond({});
  etat.SetLabel(budget);
}

void camera_mjpeg_720p(benchmark::State& etat) {
  const auto& j = mjpeg_720p();
  chemin_camera(etat, {L, H, cap::PixelFormat::Mjpeg, 0, j.data(), j.size()}, fond::SorteFond::aucun, "budget ≤ 6 ms");
}
BENCHMARK(camera_mjpeg_720p)->Unit(benchmark::kMillisecond);

void camera_yuyv_720p(benchmark::State& etat) {
  const auto& y = yuyv_720p();
  chemin_camera(etat, {L, H, cap::PixelFormat::Yuyv, L * 2, y.data(), y.size()}, fond::SorteFond::aucun,
                "budget ≤ 2 ms");
}
BENCHMARK(camera_yuyv_720p)->Unit(benchmark::kMillisecond);

void camera_mjpeg_720p_flou(benchmark::State& etat) {
  const auto& j = mjpeg_720p();
  chemin_camera(etat, {L, H, cap::PixelFormat::Mjpeg, 0, j.data(), j.size()}, fond::SorteFond::flou,
                "budget ≤ 33 ms");
}
BENCHMARK(camera_mjpeg_720p_flou)->Unit(benchmark::kMillisecond)->UseRealTime();

void camera_mjpeg_720p_image(benchmark::State& etat) {
  const auto& j = mjpeg_720p();
  chemin_camera(etat, {L, H, cap::PixelFormat::Mjpeg, 0, j.data(), j.size()}, fond::SorteFond::image,
                "budget ≤ 33 ms");
}
BENCHMARK(camera_mjpeg_720p_image)->Unit(benchmark::kMillisecond)->UseRealTime();

// One capture of the display's first screen (1920 × 1080 under the test display), converted.
void ecran_1080p(benchmark::State& etat) {
  auto capteur = ecran::capteur_x11(cap::SourceKind::Screen);
  if (!capteur) return etat.SkipWithError("pas d'affichage");
  int largeur = 0;
  for (auto _ : etat)
    capteur->capture([&](cap::CaptureResult r, const cap::DesktopFrame* f) {
      if (r != cap::CaptureResult::Success || !f) return;
      largeur = f->width;
      benchmark::DoNotOptimize(ecran::image_ecran(*f));
    });
  etat.SetLabel("budget ≤ 10 ms, écran de " + std::to_string(largeur) + " px");
}
BENCHMARK(ecran_1080p)->Unit(benchmark::kMillisecond);

}  // namespace
