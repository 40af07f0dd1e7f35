#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A small HTTP client on libcurl: one request, one fresh handle, a total time limit, a caller's
// redirect policy and a caller's choice of what becomes of the answer's body. Blocking: run it on
// a worker that may block (plateforme::Runtime::bloquant).
struct x509_store_st;

namespace plateforme::http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

// Which root certificates verify the server.
enum class Racines {
  Integrees,  // the public roots linked into the program at build time
  Systeme,    // the machine's certificate store
};

// What becomes of the body of the final answer.
struct Corps {
  enum class Sorte { Ignorer, Memoire, Flux };
  Sorte sorte = Sorte::Memoire;
  // Memoire: reading stops once this many bytes are kept; the answer is then marked cut.
  std::size_t limite = std::numeric_limits<std::size_t>::max();
  // Flux: each piece as it arrives; false stops the transfer (the body is then reported unread).
  std::function<bool(std::string_view)> flux;

  static Corps ignorer() { return {Sorte::Ignorer, 0, {}}; }
  static Corps memoire(std::size_t limite = std::numeric_limits<std::size_t>::max()) {
    return {Sorte::Memoire, limite, {}};
  }
  static Corps vers(std::function<bool(std::string_view)> f) {
    return {Sorte::Flux, 0, std::move(f)};
  }
};

struct Requete {
  std::string methode = "GET";
  std::string url;
  // Sent as given; a value with anything but visible ASCII and tab is refused before sending.
  Entetes entetes;
  // The request body; none sends no body and no content type, whatever the method.
  std::optional<std::string> corps;
  // One limit for everything: connecting, sending, waiting, reading the body, every redirect.
  std::chrono::milliseconds delai{40000};
  Racines racines = Racines::Integrees;
  // Whether to follow a redirect from one absolute address to the next. Unset: never follow; the
  // redirect is then the answer. Headers go to the next address unchanged: the policy decides.
  std::function<bool(std::string_view depuis, std::string_view vers)> suivre;
  int redirections_max = 10;
  // The fate of the final answer's body, by its status. Unset: kept whole in memory.
  std::function<Corps(long statut)> corps_reponse;
};

struct Reponse {
  long statut = 0;
  Entetes entetes;  // of the final answer, names in lower case
  std::string corps;
  bool tronque = false;                     // the memory limit cut the body short
  std::optional<std::string> erreur_corps;  // the body could not be read to its end: why
  std::string url;                          // the address that answered

  std::optional<std::string> entete(std::string_view nom) const;  // nom in lower case
};

// No answer at all.
struct Echec {
  enum class Sorte {
    Client,     // the client could not be made
    Transport,  // nothing came back: connection, name, TLS, time limit, refused address or header
  };
  Sorte sorte;
  std::string texte;  // the client's own text
};

using Resultat = std::variant<Reponse, Echec>;

Resultat executer(const Requete& requete);

// Scheme, host and port of an absolute http(s) address, as the client reads it (port filled in
// from the scheme when absent, host in lower case, IPv6 without brackets).
struct Origine {
  std::string schema;
  std::string hote;
  long port = 0;
  bool operator==(const Origine&) const = default;
};
std::optional<Origine> origine(std::string_view url);
bool meme_origine(std::string_view a, std::string_view b);

// 127.0.0.0/8, ::1 (also IPv4-mapped) and "localhost".
bool hote_boucle_locale(std::string_view hote);

// The standard reason phrase of a status code, none for a code without one.
std::optional<std::string_view> phrase_statut(long code);

// The built-in root list (PEM), for checks and diagnostics.
std::string_view racines_integrees();
// The same list as an OpenSSL certificate store, made once for the process: every TLS client of
// the program (HTTP calls, the media server's WebSocket) trusts these roots and no others. Take a
// reference (X509_STORE_up_ref, SSL_CTX_set1_cert_store) for each context it is given to.
x509_store_st* magasin_racines_integrees();
// How many certificates of it the TLS contexts are given.
std::size_t nombre_racines_chargees();

}  // namespace plateforme::http
