/*
 * Lets the page leave a named JSON value in the process-wide notes through the command table, and
 * answers null once stored.
 */
#include "suivi/commandes.hpp"

#include "suivi/notes_test.hpp"

namespace soriel::suivi {

void enregistrer_commandes_suivi(Application& /*app*/, pont::Registre& registre) {
  registre.sync("noter_test", [](const pont::Arguments& a) {
    auto cle = a.texte("cle");
    auto valeur = a.valeur("valeur");
    ajouter_note(std::move(cle), std::move(valeur));
    return pont::Reponse::nul();
  });
}

}  // namespace soriel::suivi
