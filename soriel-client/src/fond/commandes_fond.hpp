#pragma once
#include "application.hpp"

namespace soriel::fond {

// `regler_fond` {mode, image}: sets the background effect of every local video source.
void enregistrer_commandes_fond(Application& app, pont::Registre& registre);

}  // namespace soriel::fond
