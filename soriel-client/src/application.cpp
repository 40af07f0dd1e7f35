#include "application.hpp"

#include "environnement.hpp"
#include "suivi/commandes.hpp"

namespace soriel {

void enregistrer_commandes(Application& app, pont::Registre& registre) {
  registre.sync("config_initiale", [](const pont::Arguments&) {
    return pont::Reponse::json(vers_json(config_initiale()));
  });
  suivi::enregistrer_commandes_suivi(app, registre);
}

}  // namespace soriel
