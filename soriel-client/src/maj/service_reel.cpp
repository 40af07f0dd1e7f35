/*
 * Does the network, disk and process work of an update. The manifest and the package are both
 * fetched by obtenir, which turns transport failures, statuses outside 2xx and oversized bodies
 * into an error text. verifier and telecharger put that blocking work in a closure, run it on the
 * runtime's blocking pool and await it, while installer and redemarrer work on the calling thread.
 * Package bytes leave telecharger only after verifier_paquet has raised no objection.
 */
#include "maj/service_reel.hpp"

#include "journal.hpp"
#include "maj/installation.hpp"
#include "plateforme/http.hpp"

namespace soriel::maj {

namespace http = plateforme::http;

namespace {

auto journal() { return journal::module("soriel_client::maj"); }

// Update files may move to another https host (release storage), never to plain http.
bool vers_https(std::string_view, std::string_view vers) {
  // A target whose origin cannot be read is refused as well.
  const auto o = http::origine(vers);
  return o && o->schema == "https";
}

std::string statut(long code) {
  const auto phrase = http::phrase_statut(code);
  return std::to_string(code) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

// One GET of the update server: the body, or the error text beginning with `quoi`.
Resultat<std::string> obtenir(const std::string& url, std::chrono::milliseconds delai, std::size_t limite,
                              const std::string& quoi) {
  http::Requete requete;
  requete.url = url;
  requete.delai = delai;
  requete.racines = http::Racines::Systeme;
  requete.suivre = vers_https;
  // The one spare byte tells a body of exactly the limit from a longer one: for the manifest
  // 1048576 bytes pass and 1048577 are too many. Bodies of other statuses are dropped, since only
  // the status is reported.
  requete.corps_reponse = [limite](long s) {
    return s >= 200 && s <= 299 ? http::Corps::memoire(limite + 1) : http::Corps::ignorer();
  };
  auto resultat = http::executer(requete);
  if (const auto* echec = std::get_if<http::Echec>(&resultat)) return Erreur{quoi + " : " + echec->texte};
  auto& reponse = std::get<http::Reponse>(resultat);
  if (reponse.statut < 200 || reponse.statut > 299) return Erreur{quoi + " : " + statut(reponse.statut)};
  if (reponse.erreur_corps) return Erreur{quoi + " : " + *reponse.erreur_corps};
  if (reponse.tronque || reponse.corps.size() > limite) return Erreur{quoi + " : trop volumineux"};
  if (reponse.statut == 204) return std::string();
  return std::move(reponse.corps);
}

}  // namespace

ServiceReel::ServiceReel(plateforme::Runtime& runtime, EtatMaj& etat, std::string version_actuelle,
                         std::string cle_publique)
    : runtime_(runtime), etat_(etat), version_actuelle_(std::move(version_actuelle)), cle_publique_(std::move(cle_publique)) {}

plateforme::Tache<Resultat<std::optional<MajTrouvee>>> ServiceReel::verifier(std::string point) {
  using R = Resultat<std::optional<MajTrouvee>>;
  // Wrapped in an optional: the blocking pool needs a result it can default-construct.
  auto lire = [point = std::move(point), actuelle = version_actuelle_]() -> std::optional<R> {
    // The closure owns copies of the address and the version, so it uses no member from the pool's
    // thread. The manifest may take up to 1 MiB.
    auto corps = obtenir(point, DELAI_MANIFESTE, 1u << 20, "manifeste de mise à jour");
    if (!corps) return R(Erreur{corps.erreur()});
    if (corps->empty()) return R(std::optional<MajTrouvee>{});  // 204: nothing new
    const auto version = lire_version(actuelle);
    if (!version) return R(Erreur{"version du programme illisible : " + actuelle});
    return lire_manifeste(*corps, *version);
  };
  // Each path of the closure returns a filled optional, which this dereference relies on.
  co_return *co_await runtime_.bloquant(std::move(lire));
}

plateforme::Tache<Resultat<std::string>> ServiceReel::telecharger(MajTrouvee maj) {
  using R = Resultat<std::string>;
  auto charger = [maj = std::move(maj), cle_texte = cle_publique_]() -> std::optional<R> {
    // Read before the download, so that an unreadable key fails without fetching up to 512 MiB.
    auto cle = lire_cle_publique(cle_texte);
    if (!cle) return R(Erreur{cle.erreur()});
    auto paquet = obtenir(maj.url, DELAI_PAQUET, TAILLE_MAX_PAQUET, "téléchargement de la mise à jour");
    if (paquet)
      if (auto refus = verifier_paquet(*paquet, maj, *cle)) return R(Erreur{*refus});
    return paquet;
  };
  co_return *co_await runtime_.bloquant(std::move(charger));
}

Resultat<std::string> ServiceReel::installer(const MajPrete& maj) {
  auto racine = racine_courante(version_actuelle_);
  if (!racine) return racine;
  auto executable = installer_paquet(*racine, maj.version, maj.paquet);
  if (!executable) return executable;
  std::vector<std::string> erreurs;
  // Runs only once the new version is in place. The running version is kept too, as this process
  // still belongs to it until the restart. Failed removals are logged and do not fail the update.
  const auto retires = retirer_anciennes_versions(*racine, {maj.version, version_actuelle_}, &erreurs);
  for (const auto& v : retires) journal()->info("ancienne version retirée : {}", v);
  for (const auto& e : erreurs) journal()->warn("ancienne version non retirée : {}", e);
  return executable;
}

std::string ServiceReel::redemarrer(const std::string& executable) {
  // Has to come first: when the replacement succeeds, nothing after it runs in this program. The
  // callback may be unset.
  if (etat_.liberer_instance_unique) etat_.liberer_instance_unique();
  return remplacer_processus(executable, arguments_du_processus());
}

}  // namespace soriel::maj
