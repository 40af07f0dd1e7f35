#pragma once
#include <string>

#include "soriel_commun/resultat.hpp"

namespace soriel::fichiers {

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user's user-dirs.dirs, else
// $HOME/Downloads; created when missing.
Resultat<std::string> dossier_telechargements();

}  // namespace soriel::fichiers
