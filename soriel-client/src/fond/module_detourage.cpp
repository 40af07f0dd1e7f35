// Entry point of the segmentation module: XNNPACK and the model live in a library of their own,
// which the program maps only when a background effect is first chosen (see reseau_module.hpp).
#include "fond/reseau_xnnpack.hpp"

extern "C" __attribute__((visibility("default"))) void soriel_detourage_chargeur(soriel::fond::ChargeurReseau* sortie) {
  *sortie = soriel::fond::chargeur_xnnpack(soriel::fond::modele_integre());
}
