#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "analyse_url.hpp"
#include "plateforme/http.hpp"

namespace plateforme::http {

namespace {

using Horloge = std::chrono::steady_clock;

struct LibererEasy {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct LibererListe {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Liste = std::unique_ptr<curl_slist, LibererListe>;

void initialiser_curl() {
  static std::once_flag fait;
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string minuscules(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

std::string_view sans_blancs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool nom_entete_valide(std::string_view nom) {
  static constexpr std::string_view signes = "!#$%&'*+-.^_`|~";
  return !nom.empty() && std::all_of(nom.begin(), nom.end(), [](unsigned char c) {
    return std::isalnum(c) || signes.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// What HTTP lets through in a field value, and nothing that could end the line early.
bool valeur_entete_valide(std::string_view valeur) {
  return std::all_of(valeur.begin(), valeur.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool est_redirection(long statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

// One request-answer exchange of the chain of redirects.
struct Passage {
  long statut = 0;
  Entetes entetes;
  bool entetes_finis = false;  // the headers of a final (non-1xx) answer have all arrived
  bool decide = false;
  std::optional<std::string> suivante;  // the redirect to follow
  Corps corps;
  std::string memoire;
  bool tronque = false;
  bool arret_voulu = false;  // we stopped reading on purpose: not a failure
  bool flux_refuse = false;

  std::optional<std::string> entete(std::string_view nom) const {
    for (const auto& [n, v] : entetes)
      if (n == nom) return v;
    return std::nullopt;
  }
};

struct LibererUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The absolute address a Location header names, read against the address that answered.
std::optional<std::string> resoudre(const std::string& base, const std::optional<std::string>& location) {
  if (!location || location->empty()) return std::nullopt;
  std::unique_ptr<CURLU, LibererUrl> u(curl_url());
  char* absolue = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &absolue, 0) != CURLUE_OK)
    return std::nullopt;
  std::string texte(absolue);
  curl_free(absolue);
  return texte;
}

struct Contexte {
  const Requete& requete;
  std::string url;
  int sauts = 0;
  Passage p;

  void decider() {
    p.decide = true;
    if (est_redirection(p.statut) && requete.suivre && sauts < requete.redirections_max) {
      auto vers = resoudre(url, p.entete("location"));
      if (vers && requete.suivre(url, *vers)) {
        p.suivante = std::move(vers);
        return;
      }
    }
    p.corps = requete.corps_reponse ? requete.corps_reponse(p.statut) : Corps::memoire();
  }
};

std::size_t sur_entete(char* donnees, std::size_t taille, std::size_t n, void* u) {
  auto& c = *static_cast<Contexte*>(u);
  const std::size_t longueur = taille * n;
  std::string_view ligne = sans_blancs({donnees, longueur});
  if (ligne.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx one, or the first): its status line.
    c.p.entetes.clear();
    c.p.entetes_finis = false;
    const auto espace = ligne.find(' ');
    c.p.statut = espace == std::string_view::npos ? 0 : std::atol(std::string(ligne.substr(espace + 1, 3)).c_str());
  } else if (ligne.empty()) {
    if (c.p.statut >= 200) c.p.entetes_finis = true;
  } else if (auto deux_points = ligne.find(':'); deux_points != std::string_view::npos) {
    c.p.entetes.emplace_back(minuscules(sans_blancs(ligne.substr(0, deux_points))),
                             std::string(sans_blancs(ligne.substr(deux_points + 1))));
  }
  return longueur;
}

std::size_t sur_donnees(char* donnees, std::size_t taille, std::size_t n, void* u) {
  auto& c = *static_cast<Contexte*>(u);
  auto& p = c.p;
  const std::size_t longueur = taille * n;
  if (!p.decide) c.decider();
  if (p.suivante) {  // the body of a redirect we follow is of no use
    p.arret_voulu = true;
    return 0;
  }
  switch (p.corps.sorte) {
    case Corps::Sorte::Ignorer:
      p.arret_voulu = true;
      return 0;
    case Corps::Sorte::Memoire: {
      const std::size_t place = p.corps.limite - std::min(p.corps.limite, p.memoire.size());
      p.memoire.append(donnees, std::min(place, longueur));
      if (longueur > place) {
        p.tronque = true;
        p.arret_voulu = true;
        return 0;
      }
      return longueur;
    }
    case Corps::Sorte::Flux:
      if (!p.corps.flux || !p.corps.flux({donnees, longueur})) {
        p.flux_refuse = true;
        return 0;
      }
      return longueur;
  }
  return 0;
}

CURLcode regler_contexte_tls(CURL*, void* contexte, void*) {
  X509_STORE* m = magasin_racines_integrees();
  X509_STORE_up_ref(m);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(contexte), m);
  return CURLE_OK;
}

Echec echec_client(CURLcode rc) { return {Echec::Sorte::Client, curl_easy_strerror(rc)}; }

}  // namespace

std::size_t nombre_racines_chargees() {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(magasin_racines_integrees())));
}

std::optional<std::string> Reponse::entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes)
    if (n == nom) return v;
  return std::nullopt;
}

Resultat executer(const Requete& requete) {
  initialiser_curl();
  std::unique_ptr<CURL, LibererEasy> poignee(curl_easy_init());
  if (!poignee) return echec_client(CURLE_FAILED_INIT);
  CURL* h = poignee.get();

  for (const auto& [nom, valeur] : requete.entetes) {
    // The value may be a secret: it never appears in the text.
    if (!nom_entete_valide(nom)) return Echec{Echec::Sorte::Transport, "invalid header name `" + nom + "`"};
    if (!valeur_entete_valide(valeur)) return Echec{Echec::Sorte::Transport, "invalid value in header `" + nom + "`"};
  }

  if (auto refus = refus_adresse(requete.url)) return Echec{Echec::Sorte::Transport, *refus};

  char tampon_erreur[CURL_ERROR_SIZE] = {};
  Contexte c{requete, requete.url, 0, {}};
  CURLcode rc = CURLE_OK;
  auto regler = [&](CURLoption o, auto v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, o, v);
  };
  regler(CURLOPT_NOSIGNAL, 1L);
  regler(CURLOPT_ERRORBUFFER, tampon_erreur);
  regler(CURLOPT_PROTOCOLS_STR, "http,https");
  regler(CURLOPT_FOLLOWLOCATION, 0L);  // followed here, under the caller's policy
  regler(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  regler(CURLOPT_HEADERFUNCTION, &sur_entete);
  regler(CURLOPT_HEADERDATA, &c);
  regler(CURLOPT_WRITEFUNCTION, &sur_donnees);
  regler(CURLOPT_WRITEDATA, &c);
  if (requete.racines == Racines::Integrees) {
    // Nothing from the machine's store: the TLS context gets the built-in list alone.
    regler(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    regler(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    regler(CURLOPT_SSL_CTX_FUNCTION, &regler_contexte_tls);
  }
  if (rc != CURLE_OK) return echec_client(rc);

  const auto fin = Horloge::now() + requete.delai;
  std::string methode = requete.methode;
  std::optional<std::string> corps = requete.corps;
  for (;;) {
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
    if (reste <= 0)
      return Echec{Echec::Sorte::Transport, "Operation timed out after " + std::to_string(requete.delai.count()) +
                                                " milliseconds"};
    curl_slist* brute = nullptr;
    auto ajouter = [&brute](const std::string& ligne) { brute = curl_slist_append(brute, ligne.c_str()); };
    bool type_donne = false;
    for (const auto& [nom, valeur] : requete.entetes) {
      const bool type = minuscules(nom) == "content-type";
      if (type && !corps) continue;  // a body dropped by a redirect takes its type along
      type_donne |= type;
      ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur);
    }
    ajouter("Expect:");
    if (corps && !type_donne) ajouter("Content-Type:");  // no form type of curl's own
    Liste entetes(brute);

    c.p = Passage{};
    tampon_erreur[0] = '\0';
    regler(CURLOPT_URL, c.url.c_str());
    regler(CURLOPT_TIMEOUT_MS, static_cast<long>(reste));
    regler(CURLOPT_HTTPHEADER, entetes.get());
    regler(CURLOPT_HTTPGET, 1L);  // back to a plain request before setting this hop's method
    regler(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    if (methode == "HEAD") {
      regler(CURLOPT_NOBODY, 1L);
    } else {
      if (corps) {
        regler(CURLOPT_POSTFIELDS, corps->data());
        regler(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps->size()));
      }
      if (methode != (corps ? "POST" : "GET")) regler(CURLOPT_CUSTOMREQUEST, methode.c_str());
    }
    if (rc != CURLE_OK) return echec_client(rc);

    const CURLcode fait = curl_easy_perform(h);
    auto texte = [&] { return tampon_erreur[0] ? std::string(tampon_erreur) : std::string(curl_easy_strerror(fait)); };
    if (!c.p.entetes_finis)
      return Echec{Echec::Sorte::Transport, fait == CURLE_OK ? "Empty reply from server" : texte()};
    if (!c.p.decide) c.decider();

    if (c.p.suivante) {
      ++c.sauts;
      c.url = *c.p.suivante;
      // As browsers do: 303 always, and 301/302 after a POST, turn into a GET without body.
      if ((c.p.statut == 303 && methode != "HEAD") || ((c.p.statut == 301 || c.p.statut == 302) && methode == "POST")) {
        methode = "GET";
        corps.reset();
      }
      continue;
    }

    Reponse r;
    r.statut = c.p.statut;
    r.entetes = std::move(c.p.entetes);
    r.corps = std::move(c.p.memoire);
    r.tronque = c.p.tronque;
    r.url = c.url;
    if (c.p.flux_refuse || (fait != CURLE_OK && !(fait == CURLE_WRITE_ERROR && c.p.arret_voulu)))
      r.erreur_corps = texte();
    return r;
  }
}

// The built-in roots, read once for the process: loading them costs about 20 ms of processor
// time, which every https call would otherwise pay again. Each call still makes its own TLS
// context and its own connections; only this read-only list is shared.
X509_STORE* magasin_racines_integrees() {
  static X509_STORE* magasin = [] {
    X509_STORE* m = X509_STORE_new();
    const auto pem = racines_integrees();
    BIO* entree = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(entree, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(m, cert);
      X509_free(cert);
    }
    ERR_clear_error();  // the end of the list reads as an error
    BIO_free(entree);
    return m;
  }();
  return magasin;
}

}  // namespace plateforme::http
