/*
 * Runs person segmentation for a video source on a thread of its own and keeps a smoothed mask
 * that the frame path can copy while an inference is under way. proposer_image turns a frame into
 * a tensor and queues it; the worker runs the network and blends the output into the mask, which
 * copier_masque reads under the same lock. The channel, the mask and the two flags are shared by
 * both sides, and the destructor closes the channel before it joins. charger_detourage builds the
 * link around the first input layout that loads.
 */
#include "fond/detourage.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "fond/reseau_module.hpp"
#include "journal.hpp"

namespace soriel::fond {
namespace {

auto journal() { return journal::module("soriel_client::fond"); }

// Body of the "detourage" thread: one inference per tensor received, until the channel closes or
// the network keeps failing.
void fil_detourage(std::unique_ptr<Reseau> reseau, std::shared_ptr<FileTenseurs> file,
                   std::shared_ptr<std::atomic<bool>> occupe, std::shared_ptr<std::atomic<bool>> abandon,
                   std::shared_ptr<MasqueDetourage> masque) {
  pthread_setname_np(pthread_self(), "detourage");
  int echecs = 0;
  while (auto tenseur = file->recevoir()) {
    try {
      const SortieReseau sortie = reseau->executer(*tenseur);
      // A success restarts the count: two failures, a success and a failure leave it at 1, so the
      // worker goes on and that last failure is logged as a warning again.
      echecs = 0;
      fondre_sortie(sortie, *masque);
    } catch (const std::exception& e) {
      // One warning per run of failures; a run long enough turns the effect off for this source.
      if (++echecs == 1)
        journal()->warn("détourage impossible erreur={}", e.what());
      else
        journal()->debug("détourage impossible erreur={}", e.what());
      if (echecs >= ECHECS_AVANT_ABANDON) {
        // Giving up is published before the busy flag drops, so a source that sees the worker free
        // can already see that it has stopped.
        abandon->store(true);
        occupe->store(false);
        break;
      }
    }
    // Reached after a success and after a failure below the limit; were the flag left set,
    // proposer_image would drop all later frames.
    occupe->store(false);
  }
  file->fermer();
}

}  // namespace

const char* nom_disposition(Disposition d) { return d == Disposition::NCHW ? "NCHW" : "NHWC"; }

bool FileTenseurs::envoyer(std::vector<float> tenseur) {
  {
    std::lock_guard garde(verrou_);
    if (fermee_) return false;
    attente_.push_back(std::move(tenseur));
  }
  signal_.notify_one();
  return true;
}

std::optional<std::vector<float>> FileTenseurs::recevoir() {
  std::unique_lock garde(verrou_);
  while (!fermee_ && attente_.empty()) signal_.wait_for(garde, std::chrono::milliseconds(250));
  // Closing wins over queued work: a tensor still waiting is not delivered.
  if (fermee_) return std::nullopt;
  auto tenseur = std::move(attente_.front());
  attente_.pop_front();
  return tenseur;
}

void FileTenseurs::fermer() {
  {
    // The flag changes under the lock, so a receiver cannot miss it between testing the condition
    // and starting to wait.
    std::lock_guard garde(verrou_);
    fermee_ = true;
    attente_.clear();
  }
  signal_.notify_all();
}

LienDetourage::LienDetourage(Disposition disposition, std::unique_ptr<Reseau> reseau) : disposition_(disposition) {
  try {
    fil_ = std::thread(fil_detourage, std::move(reseau), envoi_, occupe_, abandon_, masque_);
  } catch (const std::system_error& e) {
    // Without a worker the mask would stay empty and hide the person: give the effect up.
    journal()->warn("détourage impossible erreur={}", e.what());
    envoi_->fermer();
    abandon_->store(true);
  }
}

LienDetourage::~LienDetourage() {
  // The order matters: a worker waiting in recevoir ends only once the channel is closed, so
  // joining first would block. The thread is not joinable when its creation failed.
  envoi_->fermer();
  if (fil_.joinable()) fil_.join();
}

void LienDetourage::proposer_image(const plateforme::livekit::VideoFrame& image) {
  if (occupe_->exchange(true)) return;  // the worker is busy: this frame is not analysed
  if (!envoi_->envoyer(tenseur_image(image, disposition_))) {
    occupe_->store(false);
    abandon_->store(true);
  }
}

void LienDetourage::copier_masque(std::span<float> destination) {
  std::lock_guard garde(masque_->verrou);
  std::copy_n(masque_->valeurs.begin(), std::min(destination.size(), TAILLE_MASQUE), destination.begin());
}

std::vector<float> tenseur_image(const plateforme::livekit::VideoFrame& image, Disposition disposition) {
  // Chroma has one sample per 2 × 2 luma block, so an odd last column or row is left out: 641
  // becomes 640.
  const int W = image.width() & ~1, H = image.height() & ~1;
  std::vector<float> tenseur(TAILLE_TENSEUR);
  for (int i = 0; i < COTE_MASQUE; ++i) {
    // Multiplying before dividing keeps the fraction until the end: with H = 720, grid row 100
    // reads luma row 281 and chroma row 140, which cover the same spot.
    const std::uint8_t* ligne_y = image.data_y() + static_cast<std::ptrdiff_t>(i * H / 256) * image.stride_y();
    const std::uint8_t* ligne_u = image.data_u() + static_cast<std::ptrdiff_t>(i * H / 512) * image.stride_u();
    const std::uint8_t* ligne_v = image.data_v() + static_cast<std::ptrdiff_t>(i * H / 512) * image.stride_v();
    for (int j = 0; j < COTE_MASQUE; ++j) {
      const float l = 1.164f * static_cast<float>(ligne_y[j * W / 256] - 16);
      const float u = static_cast<float>(ligne_u[j * W / 512] - 128);
      const float v = static_cast<float>(ligne_v[j * W / 512] - 128);
      const float rgb[3] = {l + 1.596f * v, l - 0.392f * u - 0.813f * v, l + 2.017f * u};
      const std::size_t pixel = static_cast<std::size_t>(i) * COTE_MASQUE + j;
      for (int c = 0; c < 3; ++c) {
        const float valeur = std::clamp(rgb[c] / 255.0f, 0.0f, 1.0f);
        // Planar or interleaved: the green value of pixel 5 goes to TAILLE_MASQUE + 5 in NCHW and
        // to 5 * 3 + 1 = 16 in NHWC.
        if (disposition == Disposition::NCHW)
          tenseur[c * TAILLE_MASQUE + pixel] = valeur;
        else
          tenseur[pixel * 3 + c] = valeur;
      }
    }
  }
  return tenseur;
}

bool fondre_sortie(const SortieReseau& sortie, MasqueDetourage& masque) {
  if (!sortie.flottants || sortie.valeurs.size() < TAILLE_MASQUE) return false;
  const auto debut = sortie.valeurs.begin(), fin = debut + TAILLE_MASQUE;
  // The choice holds for the whole output: a single 1.2 sends all cells through the sigmoid, where
  // 0 becomes 0.5. NaN fails both comparisons and so has no say.
  const bool logits = std::any_of(debut, fin, [](float x) { return x < -0.01f || x > 1.01f; });
  std::lock_guard garde(masque.verrou);
  for (std::size_t k = 0; k < TAILLE_MASQUE; ++k) {
    const float x = sortie.valeurs[k];
    float p = logits ? 1.0f / (1.0f + std::exp(-x)) : std::clamp(x, 0.0f, 1.0f);
    // A NaN let into the running average would stay there for good, since each new value is built
    // on the previous one.
    if (std::isnan(p)) p = 0.0f;
    p = std::min(p, 1.0f);
    // Smooths flicker at the cost of a short lag: a cell at 0 that now gets p = 1 goes to 0.6,
    // 0.84, then 0.936.
    masque.valeurs[k] = 0.4f * masque.valeurs[k] + 0.6f * p;
  }
  return true;
}

std::string texte_avec_causes(const std::exception& e) {
  std::string texte = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    texte += " : " + texte_avec_causes(cause);
  } catch (...) {
  }
  return texte;
}

std::unique_ptr<LienDetourage> charger_detourage(const ChargeurReseau& chargeur) {
  std::string erreurs;
  for (Disposition d : {Disposition::NCHW, Disposition::NHWC}) {
    std::unique_ptr<Reseau> reseau;
    try {
      reseau = chargeur(d);
      // A null network is treated like a throw, so the next layout still gets its turn.
      if (!reseau) throw std::runtime_error("aucun réseau");
    } catch (const std::exception& e) {
      erreurs += std::string("[") + nom_disposition(d) + "] " + texte_avec_causes(e) + " ";
      continue;
    }
    journal()->info("modèle de détourage chargé forme={}", nom_disposition(d));
    return std::make_unique<LienDetourage>(d, std::move(reseau));
  }
  journal()->warn("fonds de caméra indisponibles erreur={}", erreurs);
  return nullptr;
}

std::unique_ptr<LienDetourage> charger_detourage() { return charger_detourage(chargeur_module()); }

}  // namespace soriel::fond
