/*
 * Gathers the commands of the program's modules into one registry. Each module receives the shared
 * application object and adds its own entries; only the initial configuration is answered directly
 * here. A new module's commands become reachable once its registration call joins this list.
 */
#include "application.hpp"

#include "bureau/commandes_bureau.hpp"
#include "camera/commandes_appel.hpp"
#include "camera/commandes_camera.hpp"
#include "ecran/commandes_ecran.hpp"
#include "environnement.hpp"
#include "fichiers/commandes.hpp"
#include "fond/commandes_fond.hpp"
#include "maj/commandes.hpp"
#include "salle/enregistrements.hpp"
#include "salle/rejoindre.hpp"
#include "salle/partage_ecran.hpp"
#include "salle/relais_api.hpp"
#include "suivi/commandes.hpp"

namespace soriel {

void enregistrer_commandes(Application& app, pont::Registre& registre) {
  salle::enregistrer_commandes_relais(app, registre);
  // The room commands take their dependencies as an argument, so a caller can register them with
  // others, such as a timed connect function.
  salle::enregistrer_commandes_salle(app, registre, salle::dependances_reelles(app.runtime));
  bureau::enregistrer_commandes_bureau(app, registre);
  // The configuration is built inside the handler, at each call, rather than once at registration.
  registre.sync("config_initiale", [](const pont::Arguments&) {
    return pont::Reponse::json(vers_json(config_initiale()));
  });
  suivi::enregistrer_commandes_suivi(app, registre);
  fond::enregistrer_commandes_fond(app, registre);
  maj::enregistrer_commandes_maj(app, registre);
  fichiers::enregistrer_commandes_fichiers(app, registre);
  salle::enregistrer_commandes_enregistrements(app, registre);
  camera::enregistrer_commandes_camera(app, registre);
  ecran::enregistrer_commandes_ecran(app, registre);
  camera::enregistrer_commandes_appel(app, registre);
  salle::enregistrer_commande_partage(app, registre);
}

}  // namespace soriel
