#include "../propriete.hpp"
#include "pont/json.hpp"

// Outside JSON (server answers, data messages, the page's arguments): refused with a text or read;
// what is read writes out and reads back to the same value.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  using namespace soriel::pont;
  const auto lu = lire_json_exterieur(texte(donnees, taille), 16);
  if (!lu) {
    exiger(!lu.erreur().empty(), "un refus dit pourquoi");
    return 0;
  }
  const std::string ecrit = ecrire(*lu);
  const auto relu = lire_json_exterieur(ecrit, 16);
  exiger(relu.ok(), "ce qui est écrit se relit");
  exiger(*relu == *lu, "la relecture donne la même valeur");
  return 0;
}
