/*
 * Builds the device lists by asking the capture kernel for cameras and the audio module for
 * microphones and speakers. The two halves fail separately, so a missing audio module still leaves
 * the cameras in the answer.
 */
#include "camera/peripheriques.hpp"

#include "environnement.hpp"
#include "journal.hpp"

namespace soriel::camera {

namespace {

std::vector<pont::Peripherique> lister_cameras(plateforme::capture::Kernel& noyau) {
  std::vector<pont::Peripherique> liste;
  try {
    for (const auto& c : plateforme::capture::list_cameras(noyau))
      liste.push_back({indice_camera_en_texte(c.index), c.name});
  } catch (const std::exception& e) {
    journal::module("soriel_client::camera")->warn("liste des caméras impossible erreur={}", e.what());
    // A failure part of the way drops the cameras already gathered, so the list is either complete
    // or empty.
    return {};
  }
  return liste;
}

// Devices that went away between the count and their description are left out.
template <class Decrire>
std::vector<pont::Peripherique> lister_audio(int nombre, Decrire decrire) {
  std::vector<pont::Peripherique> liste;
  for (int i = 0; i < nombre; ++i)
    if (auto p = decrire(i)) liste.push_back({p->id, p->name});
  return liste;
}

}  // namespace

pont::ListePeripheriques lister_peripheriques(
    plateforme::capture::Kernel& noyau,
    const std::function<std::shared_ptr<plateforme::livekit::AudioModule>()>& obtenir_audio) {
  pont::ListePeripheriques r;
  // Filled before the audio module is asked for, because both early returns below hand back `r` as
  // it stands.
  r.cameras = lister_cameras(noyau);
  std::shared_ptr<plateforme::livekit::AudioModule> audio;
  try {
    audio = obtenir_audio();
  } catch (const std::exception&) {
    return r;  // no audio server: empty lists, as the page expects, nothing to log
  }
  if (!audio) return r;
  r.micros = lister_audio(audio->recording_device_count(), [&](int i) { return audio->recording_device(i); });
  r.haut_parleurs = lister_audio(audio->playout_device_count(), [&](int i) { return audio->playout_device(i); });
  return r;
}

}  // namespace soriel::camera
