/*
 * Reads the input as a manifest against version 1.5.0 and checks any update offered.
 */
#include "../propriete.hpp"
#include "maj/manifeste.hpp"

// The update manifest, as the update server answers it.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  const soriel::maj::Version actuelle{1, 5, 0, {}};
  const auto lu = soriel::maj::lire_manifeste(texte(donnees, taille), actuelle);
  // The result has two levels: a failed read and a read that offers nothing both pass unchecked.
  if (lu && *lu) {
    const auto offerte = soriel::maj::lire_version((*lu)->version);
    exiger(offerte && actuelle < *offerte, "seule une version plus récente est offerte");
    exiger((*lu)->url.starts_with("https://"), "un paquet ne se télécharge qu'en https");
  }
  return 0;
}
