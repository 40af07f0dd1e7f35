#pragma once
#include "application.hpp"
#include "ecran/capture_ecran.hpp"

namespace soriel::salle {

// `partager_ecran` {actif, id, fenetre}: stops the running share, then with `actif` shares the
// chosen screen or window; answers whether a share is published.
void enregistrer_commande_partage(Application& app, pont::Registre& registre,
                                  ecran::FabriqueCapteur fabrique = ecran::capteur_x11);

}  // namespace soriel::salle
