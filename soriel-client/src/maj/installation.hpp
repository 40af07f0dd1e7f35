#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "soriel_commun/resultat.hpp"

namespace soriel::maj {

// The program lives in a per-user folder of versions: <racine>/<version>/orvel-soriel, with the
// link <racine>/courante naming the version to run.
inline constexpr std::string_view EXECUTABLE = "orvel-soriel";
inline constexpr std::string_view LIEN_COURANT = "courante";

// The folder of versions that `executable` (a resolved path) belongs to, running `version`; an
// error text when it runs from anywhere else (a build folder, a system package).
Resultat<std::string> racine_des_versions(const std::string& executable, std::string_view version);

// The same for this process.
Resultat<std::string> racine_courante(std::string_view version);

// Installs a verified package under <racine>/<version> (extracted beside the other versions,
// then renamed into place) and switches the link to it in one step. Answers the executable to
// start. On failure the link still names the running version and no half-extracted tree is left.
Resultat<std::string> installer_paquet(const std::string& racine, std::string_view version, std::string_view paquet);

// The program that a start should run: <racine>/courante/orvel-soriel when `executable` (a
// resolved path, running `version`) lives in a folder of versions, so that the start always takes
// the newest installed version; `executable` itself otherwise.
std::string programme_de_lancement(const std::string& executable, std::string_view version);

// After a switch, removes the version folders of <racine> other than those of `garder` (the new
// version and the one that ran before it), so that updates never fill the disk. Only folders
// named as versions are touched. Answers the names removed; a folder that could not be removed
// is told in *erreurs.
std::vector<std::string> retirer_anciennes_versions(const std::string& racine, const std::vector<std::string>& garder,
                                                    std::vector<std::string>* erreurs);

// This process's own arguments, as it was started.
std::vector<std::string> arguments_du_processus();

// Replaces this process with `executable`, same arguments and environment. Returns only when
// that fails, with the reason.
std::string remplacer_processus(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace soriel::maj
