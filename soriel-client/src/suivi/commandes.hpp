#pragma once
#include "application.hpp"

namespace soriel::suivi {

// noter_test.
void enregistrer_commandes_suivi(Application& app, pont::Registre& registre);

}  // namespace soriel::suivi
