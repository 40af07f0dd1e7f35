#include "../propriete.hpp"
#include "pont/json.hpp"
#include "soriel_commun/reponses.hpp"

// The records read from the organisation's server: an error body, a conference entry with its
// media ticket.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  const auto corps = texte(donnees, taille);
  if (const auto erreur = soriel::commun::lire_reponse_erreur(corps); !erreur)
    exiger(!erreur.erreur().empty(), "un refus dit pourquoi");
  if (const auto valeur = soriel::pont::lire_json_exterieur(corps)) {
    soriel::commun::lire_reponse_entrer(*valeur);
    soriel::commun::lire_reponse_jeton(*valeur);
  }
  return 0;
}
