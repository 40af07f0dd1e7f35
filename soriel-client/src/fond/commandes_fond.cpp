#include "fond/commandes_fond.hpp"

#include "fond/mode_fond.hpp"

namespace soriel::fond {

void enregistrer_commandes_fond(Application& app, pont::Registre& registre) {
  // Asynchronous so that a large picture decodes on the blocking pool, never on the window's
  // thread; the change keeps its place among the others through its number.
  registre.async("regler_fond", [&runtime = app.runtime](const pont::Arguments& a) -> plateforme::Tache<pont::Reponse> {
    std::string mode = a.texte("mode");
    std::optional<std::vector<std::uint8_t>> image = a.octets_opt("image");
    const std::uint64_t reglage = numeroter_reglage();
    // By reference: g++ 12 may destroy the temporaries of a co_await expression twice. The
    // result is optional because the blocking pool's results must be default-constructible.
    auto choix = co_await runtime.bloquant(
        [&mode, &image] { return std::optional<Resultat<ModeFond>>(lire_choix_fond(mode, image)); });
    if (!*choix) co_return pont::Reponse::erreur(choix->erreur());
    stocker_mode_fond(std::move(**choix), reglage);
    co_return pont::Reponse::nul();
  });
}

}  // namespace soriel::fond
