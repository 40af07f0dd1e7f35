#include "fond/commandes_fond.hpp"

#include "fond/mode_fond.hpp"

namespace soriel::fond {
namespace {

// By reference: g++ 12 may destroy the temporaries of a co_await expression twice. The result is
// optional because the blocking pool's results must be default-constructible.
plateforme::Tache<pont::Reponse> regler_fond(plateforme::Runtime& runtime, const pont::Arguments& a,
                                             std::uint64_t reglage) {
  std::string mode = a.texte("mode");
  std::optional<std::vector<std::uint8_t>> image = a.octets_opt("image");
  auto choix = co_await runtime.bloquant(
      [&mode, &image] { return std::optional<Resultat<ModeFond>>(lire_choix_fond(mode, image)); });
  if (!*choix) co_return pont::Reponse::erreur(choix->erreur());
  stocker_mode_fond(std::move(**choix), reglage);
  co_return pont::Reponse::nul();
}

}  // namespace

void enregistrer_commandes_fond(Application& app, pont::Registre& registre) {
  // Asynchronous so that a large picture decodes on the blocking pool, never on the window's
  // thread. The change is numbered as the call arrives, before its arguments are read: a picture
  // still decoding never replaces a choice the user made after it.
  registre.async("regler_fond", [&runtime = app.runtime](const pont::Arguments& a) {
    return regler_fond(runtime, a, numeroter_reglage());
  });
}

}  // namespace soriel::fond
