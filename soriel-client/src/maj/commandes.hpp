#pragma once
#include "application.hpp"

namespace soriel::maj {

// etat_maj, verifier_maj, installer_maj.
void enregistrer_commandes_maj(Application& app, pont::Registre& registre);

// The hourly update task; the set-up hook starts it once.
void demarrer_tache_maj(Application& app);

}  // namespace soriel::maj
