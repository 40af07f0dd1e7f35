/*
 * Registers the command that enumerates the shareable sources anew at each call and answers them
 * as JSON.
 */
#include "ecran/commandes_ecran.hpp"

#include "ecran/capture_ecran.hpp"

namespace soriel::ecran {

void enregistrer_commandes_ecran(Application&, pont::Registre& registre) {
  registre.sync("sources_ecran", [](const pont::Arguments&) {
    return pont::Reponse::json(serialiser_sources_ecran(sources_ecran()));
  });
}

}  // namespace soriel::ecran
