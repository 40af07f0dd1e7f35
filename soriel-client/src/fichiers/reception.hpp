#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "fichiers/noms.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel::fichiers {

// A file being received into a folder. The bytes go to a hidden temporary file of that folder as
// they arrive, so a large file is never held in memory; the file gets its name only once it is
// complete, and a transfer that fails leaves nothing behind.
class Reception {
 public:
  static Resultat<std::unique_ptr<Reception>> ouvrir(const std::string& dossier);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // False on a write failure; erreur() then holds the system's text.
  bool ecrire(std::string_view morceau);
  const std::string& erreur() const { return erreur_; }

  // Names the complete file `nom`, or the first free of "souche (2).ext" to "souche (999).ext".
  // An existing entry is never replaced, and two receptions never take the same name. Answers
  // the full path.
  Resultat<std::string> placer(std::string_view nom);

 private:
  Reception(std::string dossier, std::string temporaire, int fd)
      : dossier_(std::move(dossier)), temporaire_(std::move(temporaire)), fd_(fd) {}
  bool fermer();

  std::string dossier_;
  std::string temporaire_;
  int fd_;
  bool place_ = false;
  std::string erreur_;
};

}  // namespace soriel::fichiers
