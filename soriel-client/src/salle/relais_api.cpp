/*
 * Relays the page's JSON calls to the server and turns each outcome into either a JSON value or an
 * error text. A call is checked first (path, method, then encryption when it carries a secret),
 * sent with its credentials as headers, and its answer sorted by status. The status also decides
 * how much of the body is read, so the reading of the answer relies on the limits set for the
 * request. The exchange blocks, which is why the command hands it to a worker and awaits the
 * result.
 */
#include "salle/relais_api.hpp"

#include "application.hpp"
#include "journal.hpp"
#include "soriel_commun/reponses.hpp"
#include "soriel_commun/utf8.hpp"

namespace soriel::salle {

namespace http = plateforme::http;

namespace {

auto journal() { return journal::module("soriel_client::salle::api"); }

double ms_entre(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Compared exactly, so a lower-case "get" is refused.
bool methode_acceptee(std::string_view m) {
  return m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
}

// Absent and empty count alike: neither sends a header nor makes the call one that carries a
// secret.
bool renseigne(const std::optional<std::string>& v) { return v && !v->empty(); }

std::string adresse(const AppelApi& appel) {
  // Trailing slashes go before the path is added: a server ending in "//" and the path
  // "/api/v1/connexion" join with a single slash.
  std::string_view base = appel.serveur;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + appel.chemin;
}

}  // namespace

std::optional<std::string> refus_non_chiffre(std::string_view url, bool avec_secret) {
  if (!avec_secret) return std::nullopt;
  const auto o = http::origine(url);
  if (!o || o->schema == "https" || http::hote_boucle_locale(o->hote)) return std::nullopt;
  return std::string(TEXTE_NON_CHIFFRE);
}

bool echange_secret(std::string_view methode, std::string_view chemin) {
  if (methode != "POST") return false;
  // Query and fragment are cut off first, so adding "?x=1" to a path does not hide it from the
  // comparisons below.
  const auto chemin_seul = chemin.substr(0, chemin.find_first_of("?#"));
  if (chemin_seul == "/api/v1/connexion" || chemin_seul == "/api/v1/installation") return true;
  constexpr std::string_view debut = "/api/v1/reunions/";
  constexpr std::string_view fin = "/entrer";
  // The prefix has 17 characters and the suffix 7, so a path needs at least 25 to hold a code.
  // "/api/v1/reunions/entrer" has 23 and passes both tests below by sharing a slash; without this
  // line the length computed for the code would wrap below zero.
  if (chemin_seul.size() <= debut.size() + fin.size()) return false;
  if (!chemin_seul.starts_with(debut) || !chemin_seul.ends_with(fin)) return false;
  const auto code = chemin_seul.substr(debut.size(), chemin_seul.size() - debut.size() - fin.size());
  // The code is a single segment: "abc/entrer" after the prefix matches, "abc/def/entrer" does
  // not.
  return code.find('/') == std::string_view::npos;
}

std::optional<std::string> refus_en_clair(const AppelApi& appel) {
  const bool avec_secret =
      renseigne(appel.session) || renseigne(appel.participant) || echange_secret(appel.methode, appel.chemin);
  return refus_non_chiffre(adresse(appel), avec_secret);
}

std::string texte_reponse_trop_grande(std::size_t limite) {
  // Whole mebibytes, rounded down: 16777216 bytes read as 16.
  return "réponse du serveur trop volumineuse (plus de " + std::to_string(limite / (1024 * 1024)) + " Mio)";
}

bool redirection_permise(std::string_view depuis, std::string_view vers) { return http::meme_origine(depuis, vers); }

http::Corps corps_selon_statut(long statut) {
  // Tested ahead of the range below, which contains 204 as well.
  if (statut == 204) return http::Corps::ignorer();
  if (statut >= 200 && statut <= 299) return http::Corps::memoire(LIMITE_CORPS_SUCCES);
  return http::Corps::memoire(LIMITE_CORPS_ERREUR);
}

std::string message_erreur_api(const http::Reponse& reponse) {
  // Repaired before it is parsed or cut, so both work on valid UTF-8.
  const std::string texte = commun::utf8::reparer(reponse.erreur_corps ? std::string_view() : reponse.corps);
  const auto lu = commun::lire_reponse_erreur(texte);
  std::string message = lu ? lu->erreur : std::string(commun::utf8::debut(texte, CARACTERES_ERREUR_BRUTE));
  // Being shorter than the text shows that the cut took something: 300 characters stay as they
  // are, 301 lose one and gain the ellipsis.
  if (!lu && message.size() < texte.size()) message += "…";
  const auto phrase = http::phrase_statut(reponse.statut);
  return message + " (" + std::to_string(reponse.statut) + " " +
         std::string(phrase ? *phrase : std::string_view("<unknown status code>")) + ")";
}

Resultat<pont::Json> appeler_api(const AppelApi& appel, std::chrono::milliseconds delai) {
  if (!chemin_api_accepte(appel.chemin)) return Erreur{std::string(TEXTE_CHEMIN_REFUSE)};

  http::Requete requete;
  requete.url = adresse(appel);

  if (!methode_acceptee(appel.methode)) return Erreur{"méthode " + appel.methode + " refusée"};
  // Has to come before the request is executed, since a refusal afterwards would find the secret
  // already sent.
  if (auto refus = refus_en_clair(appel)) return Erreur{*refus};

  requete.methode = appel.methode;
  requete.delai = delai;
  requete.racines = http::Racines::Integrees;
  requete.suivre = redirection_permise;
  requete.corps_reponse = corps_selon_statut;
  if (renseigne(appel.session)) requete.entetes.emplace_back("Authorization", "Bearer " + *appel.session);
  if (renseigne(appel.participant)) requete.entetes.emplace_back("x-participant", *appel.participant);
  if (appel.corps) {
    requete.corps = pont::ecrire(*appel.corps);
    requete.entetes.emplace_back("Content-Type", "application/json");
  }

  auto resultat = http::executer(requete);
  if (const auto* echec = std::get_if<http::Echec>(&resultat)) {
    // An error of the client kind is passed on as it is; the other kinds are reported as an
    // unreachable server.
    if (echec->sorte == http::Echec::Sorte::Client) return Erreur{echec->texte};
    return Erreur{std::string(PREFIXE_INJOIGNABLE) + echec->texte};
  }
  const auto& reponse = std::get<http::Reponse>(resultat);
  if (reponse.statut < 200 || reponse.statut > 299) return Erreur{message_erreur_api(reponse)};
  // Its body was ignored, so there is nothing to parse; the page gets null.
  if (reponse.statut == 204) return pont::Json(nullptr);
  if (reponse.erreur_corps) return Erreur{"réponse illisible : " + *reponse.erreur_corps};
  // Checked before parsing: a cut body would otherwise be reported as unreadable JSON, hiding that
  // its size was the cause.
  if (reponse.tronque) return Erreur{texte_reponse_trop_grande(LIMITE_CORPS_SUCCES)};
  auto valeur = pont::lire_json_exterieur(reponse.corps);
  if (!valeur) return Erreur{"réponse illisible : " + valeur.erreur()};
  return std::move(valeur).valeur();
}

void enregistrer_commandes_relais(Application& app, pont::Registre& registre) {
  registre.async("appel_api", [&app](const pont::Arguments& a) -> plateforme::Tache<pont::Reponse> {
    AppelApi appel;
    appel.serveur = a.texte("serveur");
    appel.methode = a.texte("methode");
    appel.chemin = a.texte("chemin");
    appel.corps = a.valeur_opt("corps");
    appel.session = a.texte_opt("session");
    appel.participant = a.texte_opt("participant");
    // Where a call's time goes, at debug level: the wait for a worker, the exchange with the server
    // (answer read and parsed included), then the answer's text for the page.
    const auto recu = std::chrono::steady_clock::now();
    // The call is moved into the closure, so the worker owns its data and does not depend on the
    // arguments. Turning the result into a reply happens there too.
    auto travail = [appel = std::move(appel), recu] {
      const auto debut = std::chrono::steady_clock::now();
      // Without a delay of its own the call gets the default 40 seconds, during which it occupies
      // this worker.
      auto resultat = appeler_api(appel);
      const auto echange = std::chrono::steady_clock::now();
      auto reponse = resultat ? pont::Reponse::json(*resultat) : pont::Reponse::erreur(resultat.erreur());
      if (journal()->should_log(spdlog::level::debug)) {
        // The query may carry tokens: the path alone.
        const auto chemin = std::string_view(appel.chemin).substr(0, appel.chemin.find('?'));
        journal()->debug("appel_api {} {} : ouvrier {:.2f} ms, serveur {:.2f} ms, réponse {:.2f} ms", appel.methode,
                         chemin, ms_entre(recu, debut), ms_entre(debut, echange),
                         ms_entre(echange, std::chrono::steady_clock::now()));
      }
      return reponse;
    };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });
}

}  // namespace soriel::salle
