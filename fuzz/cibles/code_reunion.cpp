#include "../propriete.hpp"
#include "soriel_commun/code.hpp"

// Conference codes typed or clicked by anyone: a code found is canonical and found again as is.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  const auto saisie = texte(donnees, taille);
  soriel::commun::est_code_valide(saisie);
  if (const auto code = soriel::commun::normaliser_code(saisie)) {
    exiger(soriel::commun::est_code_valide(*code), "un code trouvé est canonique");
    exiger(soriel::commun::normaliser_code(*code) == code, "un code canonique se retrouve tel quel");
  }
  return 0;
}
