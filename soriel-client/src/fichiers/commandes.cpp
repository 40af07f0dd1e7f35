/*
 * Carries out the page's three file commands: download to disk, read into memory, and upload. Each
 * handler copies its arguments into a Cible and hands the blocking work to the runtime. That work
 * first goes through preparer, which either refuses or yields a request ready to send; obtenir
 * then runs it for the in-memory commands, while downloads go to telecharger_vers. Failures travel
 * as Resultat texts and become error answers for the page.
 */
#include "fichiers/commandes.hpp"

#include "fichiers/noms.hpp"
#include "fichiers/telechargements.hpp"
#include "fichiers/transfert.hpp"
#include "salle/relais_api.hpp"

namespace soriel::fichiers {

namespace http = plateforme::http;

namespace {

// A file read into memory for the page: above the largest file the page lets anyone upload (50 MiB).
constexpr std::size_t LIMITE_FICHIER_EN_MEMOIRE = 64 * 1024 * 1024;

// An empty credential counts as none: it neither triggers the encryption check nor produces a
// header.
bool renseigne(const std::optional<std::string>& v) { return v && !v->empty(); }

std::string statut(long code) {
  const auto phrase = http::phrase_statut(code);
  return std::to_string(code) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

// Where a request goes and on whose behalf. It owns its strings because the work runs later, apart
// from the arguments it was read from.
struct Cible {
  std::string serveur;
  std::string chemin;
  std::optional<std::string> session;
  std::optional<std::string> participant;
};

// A request of the file commands, or the refusal text: the path checked before anything else,
// credentials only where they are safe, redirects kept on the server.
Resultat<http::Requete> preparer(const Cible& c, bool exports, std::chrono::milliseconds delai) {
  auto url = url_fichiers(c.serveur, c.chemin, exports);
  if (!url) return Erreur{std::string(TEXTE_CHEMIN_REFUSE)};
  // The check looks at the final address and at whether any credential would go with it, so it
  // must come before the headers are filled in.
  if (auto refus = salle::refus_non_chiffre(*url, renseigne(c.session) || renseigne(c.participant))) return Erreur{*refus};
  http::Requete r;
  r.url = std::move(*url);
  r.delai = delai;
  r.racines = http::Racines::Integrees;
  r.suivre = salle::redirection_permise;
  if (renseigne(c.session)) r.entetes.emplace_back("Authorization", "Bearer " + *c.session);
  if (renseigne(c.participant)) r.entetes.emplace_back("x-participant", *c.participant);
  return r;
}

// A failure of the Client sort keeps its own text; the others get the prefix saying that the
// server cannot be reached.
Resultat<std::string> echec_transport(const http::Echec& e) {
  if (e.sorte == http::Echec::Sorte::Client) return Erreur{e.texte};
  return Erreur{std::string(salle::PREFIXE_INJOIGNABLE) + e.texte};
}

// The body of a 2xx answer (error bodies are read bounded), or the error text.
Resultat<std::string> obtenir(http::Requete requete) {
  // The size limit depends on the status: a 200 may fill up to 64 MiB, while a 404 gets only the
  // smaller allowance for error bodies.
  requete.corps_reponse = [](long s) {
    return s >= 200 && s <= 299 ? http::Corps::memoire(LIMITE_FICHIER_EN_MEMOIRE)
                                : http::Corps::memoire(salle::LIMITE_CORPS_ERREUR);
  };
  auto resultat = http::executer(requete);
  if (const auto* echec = std::get_if<http::Echec>(&resultat)) return echec_transport(*echec);
  auto& reponse = std::get<http::Reponse>(resultat);
  // The status is tested first so that a refused request reports the server's reason even when its
  // body was cut or broken off. For a 2xx answer, an interrupted or truncated body is an error,
  // never a partial file.
  if (reponse.statut < 200 || reponse.statut > 299) return Erreur{erreur_serveur(reponse)};
  if (reponse.erreur_corps) return Erreur{*reponse.erreur_corps};
  if (reponse.tronque) return Erreur{salle::texte_reponse_trop_grande(LIMITE_FICHIER_EN_MEMOIRE)};
  return std::move(reponse.corps);
}

pont::Reponse telecharger_fichier(const Cible& c, const std::string& nom) {
  auto requete = preparer(c, true, DELAI_LECTURE);
  if (!requete) return pont::Reponse::erreur(requete.erreur());
  // The folder is looked up only once the request is accepted, since the lookup may create it: a
  // refused path leaves the disk untouched.
  auto dossier = dossier_telechargements();
  if (!dossier) return pont::Reponse::erreur(dossier.erreur());
  // The requested name is cleaned before it reaches the disk, and erreur_serveur is passed along
  // so that a refused download gives the same texts as the other commands.
  auto chemin = telecharger_vers(std::move(*requete), *dossier, nom_fichier_sur(nom), erreur_serveur);
  return chemin ? pont::Reponse::json(pont::Json(*chemin)) : pont::Reponse::erreur(chemin.erreur());
}

pont::Reponse lire_fichier(const Cible& c) {
  // With exports off, transcript and attendance paths are refused here; only the download command
  // takes them.
  auto requete = preparer(c, false, DELAI_LECTURE);
  if (!requete) return pont::Reponse::erreur(requete.erreur());
  auto corps = obtenir(std::move(*requete));
  if (!corps) return pont::Reponse::erreur(corps.erreur());
  return pont::Reponse::octets(std::vector<std::uint8_t>(corps->begin(), corps->end()));
}

// Sends the bytes as the POST body and expects JSON in return. The strings are taken by value so
// that a large file can be moved into the request instead of copied again.
pont::Reponse televerser_fichier(const Cible& c, std::string octets, std::string nom, std::string type) {
  auto requete = preparer(c, false, DELAI_ENVOI);
  if (!requete) return pont::Reponse::erreur(requete.erreur());
  requete->methode = "POST";
  // The file's name and type come first, then the credentials.
  requete->entetes.insert(requete->entetes.begin(), {{"x-nom-fichier", std::move(nom)}, {"content-type", std::move(type)}});
  requete->corps = std::move(octets);
  auto corps = obtenir(std::move(*requete));
  if (!corps) return pont::Reponse::erreur(corps.erreur());
  auto json = pont::lire_json_exterieur(*corps);
  if (!json) return pont::Reponse::erreur("réponse illisible : " + json.erreur());
  return pont::Reponse::json(*json);
}

}  // namespace

// Picks the most precise text available. A 403 with {"erreur": "refus"} gives "refus", one with {}
// gives "403 Forbidden", and one with an HTML body gives "erreur 403 Forbidden".
std::string erreur_serveur(const http::Reponse& reponse) {
  // A body that broke off or was cut is not parsed at all; the status alone speaks for it.
  if (!reponse.erreur_corps && !reponse.tronque) {
    if (auto json = pont::lire_json_exterieur(reponse.corps)) {
      if (json->is_object()) {
        const auto e = json->find("erreur");
        if (e != json->end() && e->is_string()) return e->get<std::string>();
      }
      return statut(reponse.statut);
    }
  }
  return "erreur " + statut(reponse.statut);
}

// The lookup is by exact key, so `nom` must have the same case as the keys of the map. A value
// with one forbidden character is dropped whole, not repaired.
std::optional<std::string> entete(const std::map<std::string, std::string>& entetes, const std::string& nom) {
  const auto it = entetes.find(nom);
  if (it == entetes.end() || it->second.empty()) return std::nullopt;
  // Bytes of UTF-8 text such as 0xC3 lie above 0x7E, so an accented name has to arrive encoded or
  // it reads as absent.
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return it->second;
}

// The handlers keep a reference to `app`, which must therefore outlive the registry's use of them.
void enregistrer_commandes_fichiers(Application& app, pont::Registre& registre) {
  registre.async("telecharger_fichier", [&app](const pont::Arguments& a) -> plateforme::Tache<pont::Reponse> {
    Cible c;
    c.serveur = a.texte("serveur");
    c.chemin = a.texte("chemin");
    std::string nom = a.texte("nom");
    c.session = a.texte_opt("session");
    c.participant = a.texte_opt("participant");
    // The closure owns all it needs, so nothing in it refers back to the arguments or to this
    // coroutine's locals.
    auto travail = [c = std::move(c), nom = std::move(nom)] { return telecharger_fichier(c, nom); };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });

  registre.async("lire_fichier", [&app](const pont::Arguments& a) -> plateforme::Tache<pont::Reponse> {
    Cible c;
    c.serveur = a.texte("serveur");
    c.chemin = a.texte("chemin");
    c.session = a.texte_opt("session");
    c.participant = a.texte_opt("participant");
    auto travail = [c = std::move(c)] { return lire_fichier(c); };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });

  registre.async("televerser_fichier", [&app](const pont::Arguments& a) -> plateforme::Tache<pont::Reponse> {
    const pont::CorpsBrut* brut = a.corps_brut();
    static const std::map<std::string, std::string> aucun;
    // Without a raw body the lookups run on an empty map, so the command stops at the first
    // missing header.
    const auto& entetes = brut ? brut->entetes : aucun;
    Cible c;
    auto serveur = entete(entetes, "x-serveur");
    if (!serveur) co_return pont::Reponse::erreur("serveur manquant");
    auto chemin = entete(entetes, "x-chemin");
    if (!chemin) co_return pont::Reponse::erreur("chemin manquant");
    if (!brut) co_return pont::Reponse::erreur("contenu binaire attendu");
    c.serveur = std::move(*serveur);
    c.chemin = std::move(*chemin);
    c.session = entete(entetes, "x-session");
    c.participant = entete(entetes, "x-participant");
    // The name goes on exactly as the page encoded it.
    std::string nom = entete(entetes, "x-nom").value_or(std::string(NOM_FICHIER_PAR_DEFAUT));
    std::string type = entete(entetes, "x-type").value_or("application/octet-stream");
    std::string octets(brut->octets.begin(), brut->octets.end());
    // Mutable because the call moves the captured bytes and strings out: the closure is good for a
    // single run.
    auto travail = [c = std::move(c), octets = std::move(octets), nom = std::move(nom), type = std::move(type)]() mutable {
      return televerser_fichier(c, std::move(octets), std::move(nom), std::move(type));
    };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });
}

}  // namespace soriel::fichiers
