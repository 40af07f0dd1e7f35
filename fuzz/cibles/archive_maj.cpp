#include <unistd.h>

#include <filesystem>
#include <string>

#include "../propriete.hpp"
#include "maj/archive.hpp"

namespace fs = std::filesystem;

namespace {

fs::path dossier_de_travail() {
  std::string modele = (fs::temp_directory_path() / "fuzz-archive-XXXXXX").string();
  if (!::mkdtemp(modele.data())) std::abort();
  return modele;
}

bool dedans(const fs::path& chemin, const fs::path& racine) {
  const auto r = chemin.lexically_relative(racine);
  return !r.empty() && *r.begin() != "..";
}

}  // namespace

// An update package extracted from memory into an empty folder: whatever it holds, nothing is
// written beside that folder and no link inside it leads out of it.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  static const fs::path base = dossier_de_travail();
  const fs::path arbre = base / "arbre";
  fs::remove_all(arbre);
  fs::create_directory(arbre);
  soriel::maj::extraire_tar_gz(texte(donnees, taille), arbre.string());

  for (const auto& entree : fs::directory_iterator(base)) exiger(entree.path() == arbre, "rien n'est écrit hors du dossier");
  const fs::path vraie_racine = fs::canonical(arbre);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(arbre, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    const auto cible = fs::weakly_canonical(it->path(), ec);
    if (!ec) exiger(dedans(cible, vraie_racine) || cible == vraie_racine, "aucun lien ne sort de l'arborescence");
  }
  fs::remove_all(arbre);
  return 0;
}
