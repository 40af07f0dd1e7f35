// Media paths: packet encoding of a 1280 × 720 frame (budget ≤ 1 ms on one core), the background
// effect's blur and compositing at 1280 × 720, one segmentation inference (budget ≤ 10 ms on one
// core). Budgets are printed as the label beside their figures (bancs/README.md).
#include <benchmark/benchmark.h>

#include "fond/composition.hpp"
#include "fond/detourage.hpp"
#include "fond/reseau_opencv.hpp"
#include "media/paquet_image.hpp"
#include "media/sources_test.hpp"

using namespace soriel;

namespace {

const plateforme::livekit::VideoFrame& image_720p() {
  static const auto image = media::image_mire(37, 185);
  return image;
}

void paquet_image_720p(benchmark::State& etat) {
  for (auto _ : etat) benchmark::DoNotOptimize(media::paquet_image("moi", image_720p()));
  etat.SetBytesProcessed(etat.iterations() * 640 * 360 * 4);
  etat.SetLabel("budget ≤ 1 ms");
}
BENCHMARK(paquet_image_720p)->Unit(benchmark::kMillisecond);

void flou_720p(benchmark::State& etat) {
  const auto& i = image_720p();
  for (auto _ : etat) {
    benchmark::DoNotOptimize(fond::flouter_plan(i.data_y(), i.stride_y(), 1280, 720));
    benchmark::DoNotOptimize(fond::flouter_plan(i.data_u(), i.stride_u(), 640, 360));
    benchmark::DoNotOptimize(fond::flouter_plan(i.data_v(), i.stride_v(), 640, 360));
  }
}
BENCHMARK(flou_720p)->Unit(benchmark::kMillisecond);

// The alpha grid from the mask, then the blend of the three planes.
void composition_720p(benchmark::State& etat) {
  const auto& i = image_720p();
  std::vector<float> masque(fond::TAILLE_MASQUE);
  for (std::size_t k = 0; k < masque.size(); ++k) masque[k] = static_cast<float>(k % 256) / 255.0f;
  const auto y = fond::flouter_plan(i.data_y(), i.stride_y(), 1280, 720);
  const auto u = fond::flouter_plan(i.data_u(), i.stride_u(), 640, 360);
  const auto v = fond::flouter_plan(i.data_v(), i.stride_v(), 640, 360);
  for (auto _ : etat) {
    const auto alpha = fond::grille_alpha(masque, 640, 360);
    benchmark::DoNotOptimize(fond::composer(i, alpha, y.data(), u.data(), v.data()));
  }
}
BENCHMARK(composition_720p)->Unit(benchmark::kMillisecond);

// What the frame thread does to hand a frame to the segmentation worker.
void tenseur_720p(benchmark::State& etat) {
  for (auto _ : etat) benchmark::DoNotOptimize(fond::tenseur_image(image_720p(), fond::Disposition::NCHW));
}
BENCHMARK(tenseur_720p)->Unit(benchmark::kMillisecond);

void inferer(benchmark::State& etat, const fond::ChargeurReseau& chargeur, const char* etiquette) {
  const auto reseau = chargeur(fond::Disposition::NCHW);
  const auto tenseur = fond::tenseur_image(image_720p(), fond::Disposition::NCHW);
  for (auto _ : etat) benchmark::DoNotOptimize(reseau->executer(tenseur));
  etat.SetLabel(etiquette);
}

// The program's engine, then OpenCV's dnn module on the same model in the same run.
void inference_detourage(benchmark::State& etat) { inferer(etat, fond::chargeur_xnnpack(fond::modele_integre()), "budget ≤ 10 ms"); }
BENCHMARK(inference_detourage)->Unit(benchmark::kMillisecond);

void inference_detourage_opencv(benchmark::State& etat) { inferer(etat, fond::chargeur_opencv(fond::modele_integre()), "référence"); }
BENCHMARK(inference_detourage_opencv)->Unit(benchmark::kMillisecond);

}  // namespace
