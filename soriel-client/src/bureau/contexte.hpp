#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/coquille/page_store.hpp"
#include "plateforme/coquille/shell.hpp"

namespace soriel::bureau {

inline constexpr std::string_view NOM_PRODUIT = "Orvel Soriel";
inline constexpr std::string_view IDENTIFIANT = "com.orvel-zoror.soriel";
inline constexpr std::string_view SCHEMA_LIEN = "orvelsoriel";
// The page's own scheme, distinct from the deep-link scheme so that a link is never served.
inline constexpr std::string_view SCHEMA_PAGE = "soriel";
inline constexpr std::string_view OBJET_PONT = "__ORVEL__";
inline constexpr std::string_view POLITIQUE =
    "default-src 'self'; img-src 'self' data: blob:; frame-src blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost blob:";

// Everything the shell needs before a window exists, fixed when the program is built.
struct ContexteApplication {
  plateforme::coquille::PageStore magasin;
  std::optional<plateforme::coquille::Picture> icone;  // the default window icon: the page's logo
  std::vector<std::string> schemas_liens;               // deep-link schemes to register
  std::string version;
};

// The page's files as compiled into the program (generated at build time).
plateforme::coquille::PageStore magasin_pages();

ContexteApplication generer_contexte(plateforme::coquille::PageStore magasin);

// Runs generer_contexte on a thread of its own with an 8 MiB stack and waits for it; none when
// the thread cannot be made or the building fails (the reason in *erreur).
std::optional<ContexteApplication> contexte_sur_fil_dedie(std::string* erreur);

}  // namespace soriel::bureau
