#pragma once
#include "application.hpp"

namespace soriel::ecran {

// `sources_ecran`: the screens and windows that can be shared.
void enregistrer_commandes_ecran(Application& app, pont::Registre& registre);

}  // namespace soriel::ecran
