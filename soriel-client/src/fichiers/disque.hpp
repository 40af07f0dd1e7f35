#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace soriel::fichiers {

// Replaces the whole content of `chemin` in one step: a reader sees the old content or the new,
// never a mix, because the new content is written to a file of the same folder (created with
// `mode`) and renamed over. False when any step fails; nothing is left behind then, and `erreur`
// (when given) receives the system's text of the failed step.
bool remplacer_contenu(const std::string& chemin, std::string_view contenu, mode_t mode,
                       std::string* erreur = nullptr);

}  // namespace soriel::fichiers
