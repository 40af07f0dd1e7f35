#include "salle/relais_api.hpp"

#include "application.hpp"
#include "soriel_commun/reponses.hpp"
#include "soriel_commun/utf8.hpp"

namespace soriel::salle {

namespace http = plateforme::http;

namespace {

int valeur_hexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One level of percent-decoding; a "%" not followed by two hex digits stays as it is.
std::string decoder_pourcent(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = valeur_hexa(s[i + 1]), l = valeur_hexa(s[i + 2]);
      if (h >= 0 && l >= 0) {
        r += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    r += s[i];
  }
  return r;
}

bool methode_acceptee(std::string_view m) {
  return m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
}

bool renseigne(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

bool chemin_sans_detour(std::string_view chemin) {
  const std::string chemin_seul = decoder_pourcent(chemin.substr(0, chemin.find_first_of("?#")));
  if (chemin_seul.find('\\') != std::string::npos || chemin_seul.find("//") != std::string::npos) return false;
  std::size_t debut = 0;
  while (debut <= chemin_seul.size()) {
    const std::size_t fin = std::min(chemin_seul.find('/', debut), chemin_seul.size());
    const std::string_view segment = std::string_view(chemin_seul).substr(debut, fin - debut);
    if (segment == "." || segment == "..") return false;
    debut = fin + 1;
  }
  return true;
}

bool chemin_api_accepte(std::string_view chemin) {
  if (chemin == "/sante") return true;
  return chemin.starts_with("/api/v1/") && chemin_sans_detour(chemin);
}

std::optional<std::string> refus_non_chiffre(std::string_view url, bool avec_secret) {
  if (!avec_secret) return std::nullopt;
  const auto o = http::origine(url);
  if (!o || o->schema == "https" || http::hote_boucle_locale(o->hote)) return std::nullopt;
  return std::string(TEXTE_NON_CHIFFRE);
}

bool redirection_permise(std::string_view depuis, std::string_view vers) { return http::meme_origine(depuis, vers); }

http::Corps corps_selon_statut(long statut) {
  if (statut == 204) return http::Corps::ignorer();
  if (statut >= 200 && statut <= 299) return http::Corps::memoire();
  return http::Corps::memoire(LIMITE_CORPS_ERREUR);
}

std::string message_erreur_api(const http::Reponse& reponse) {
  const std::string texte = commun::utf8::reparer(reponse.erreur_corps ? std::string_view() : reponse.corps);
  const auto lu = commun::lire_reponse_erreur(texte);
  const std::string message = lu ? lu->erreur : texte;
  const auto phrase = http::phrase_statut(reponse.statut);
  return message + " (" + std::to_string(reponse.statut) + " " +
         std::string(phrase ? *phrase : std::string_view("<unknown status code>")) + ")";
}

Resultat<pont::Json> appeler_api(const AppelApi& appel, std::chrono::milliseconds delai) {
  if (!chemin_api_accepte(appel.chemin)) return Erreur{std::string(TEXTE_CHEMIN_REFUSE)};

  std::string_view base = appel.serveur;
  while (base.ends_with('/')) base.remove_suffix(1);
  http::Requete requete;
  requete.url = std::string(base) + appel.chemin;

  if (!methode_acceptee(appel.methode)) return Erreur{"méthode " + appel.methode + " refusée"};
  if (auto refus = refus_non_chiffre(requete.url, renseigne(appel.session) || renseigne(appel.participant)))
    return Erreur{*refus};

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
    if (echec->sorte == http::Echec::Sorte::Client) return Erreur{echec->texte};
    return Erreur{std::string(PREFIXE_INJOIGNABLE) + echec->texte};
  }
  const auto& reponse = std::get<http::Reponse>(resultat);
  if (reponse.statut < 200 || reponse.statut > 299) return Erreur{message_erreur_api(reponse)};
  if (reponse.statut == 204) return pont::Json(nullptr);
  if (reponse.erreur_corps) return Erreur{"réponse illisible : " + *reponse.erreur_corps};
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
    auto travail = [appel = std::move(appel)] {
      auto resultat = appeler_api(appel);
      return resultat ? pont::Reponse::json(*resultat) : pont::Reponse::erreur(resultat.erreur());
    };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });
}

}  // namespace soriel::salle
