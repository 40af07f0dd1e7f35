/*
 * Passes one raw name through the download, recording and length-limited cleaners and checks each
 * result for characters that could change its folder. The download name is then split and
 * numbered, since the added number must not push it past OCTETS_NOM_MAX.
 */
#include <string>

#include "../propriete.hpp"
#include "fichiers/noms.hpp"

// File names proposed by the server or the page for files written into Downloads.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  using namespace soriel::fichiers;
  const auto nom = texte(donnees, taille);

  const std::string sur = nom_fichier_sur(nom);
  exiger(!sur.empty() && !sur.starts_with('.'), "un nom de téléchargement n'est ni vide ni caché");
  // The explicit length 2 keeps the NUL in the searched set; from the literal alone the view would
  // stop after the slash.
  exiger(sur.find_first_of(std::string_view("/\0", 2)) == std::string::npos, "un nom ne change pas de dossier");
  for (const unsigned numero : {1u, 2u, 999u}) {
    const std::string numerote = nom_numerote(decouper_nom(sur), numero);
    exiger(numerote.size() <= OCTETS_NOM_MAX, "un nom tient dans la limite du système de fichiers");
    exiger(numerote.find('/') == std::string::npos, "un nom numéroté ne change pas de dossier");
  }

  for (const char c : nettoyer_nom_enregistrement(nom))
    exiger((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_',
           "un nom d'enregistrement n'a que des caractères sûrs");
  const std::string limite = nettoyer_nom_fichier_limite(nom, 100);
  exiger(limite.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos, "un nom enregistré ne change pas de dossier");
  return 0;
}
