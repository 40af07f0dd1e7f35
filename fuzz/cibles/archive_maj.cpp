#include <unistd.h>

#include <filesystem>
#include <string>

#include "../propriete.hpp"
#include "maj/archive.hpp"

namespace fs = std::filesystem;

namespace {

// A folder of its own for the run, removed when the run ends.
struct DossierDeTravail {
  fs::path chemin;
  DossierDeTravail() {
    std::string modele = (fs::temp_directory_path() / "fuzz-archive-XXXXXX").string();
    if (!::mkdtemp(modele.data())) std::abort();
    chemin = modele;
  }
  ~DossierDeTravail() {
    std::error_code ec;
    fs::remove_all(chemin, ec);
  }
};

bool dedans(const fs::path& chemin, const fs::path& racine) {
  const auto r = chemin.lexically_relative(racine);
  return !r.empty() && *r.begin() != "..";
}

}  // namespace

// An update package extracted from memory into an empty folder: whatever it holds, nothing is
// written beside that folder and no link inside it leads out of it.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  static const DossierDeTravail travail;
  const fs::path& base = travail.chemin;
  const fs::path arbre = base / "arbre";
  std::error_code ec;
  fs::remove_all(arbre, ec);
  fs::create_directory(arbre);
  soriel::maj::extraire_tar_gz(texte(donnees, taille), arbre.string());

  for (const auto& entree : fs::directory_iterator(base)) exiger(entree.path() == arbre, "rien n'est écrit hors du dossier");
  const fs::path vraie_racine = fs::canonical(arbre);
  for (auto it = fs::recursive_directory_iterator(arbre, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    std::error_code ec_cible;
    const auto cible = fs::weakly_canonical(it->path(), ec_cible);
    if (!ec_cible) exiger(dedans(cible, vraie_racine) || cible == vraie_racine, "aucun lien ne sort de l'arborescence");
  }
  fs::remove_all(arbre, ec);
  return 0;
}
