#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plateforme/http.hpp"
#include "pont/json.hpp"
#include "salle/chemins.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel {
struct Application;
namespace pont {
class Registre;
}
}  // namespace soriel

// The page's only way to the organisation's server: `appel_api`. The rules on server paths,
// credentials and error answers below are shared with the file commands and the recording
// download.
namespace soriel::salle {

inline constexpr std::chrono::milliseconds DELAI_API{40000};

// Error bodies are read up to this size; the rest is dropped.
inline constexpr std::size_t LIMITE_CORPS_ERREUR = 64 * 1024;
// An error body that is not the server's error record is shown cut to this many characters.
inline constexpr std::size_t CARACTERES_ERREUR_BRUTE = 300;
// A successful answer read into memory stops here; past it the call fails (never a swollen process).
inline constexpr std::size_t LIMITE_CORPS_SUCCES = 16 * 1024 * 1024;

inline constexpr std::string_view TEXTE_CHEMIN_REFUSE = "chemin d'API refusé";
inline constexpr std::string_view TEXTE_NON_CHIFFRE =
    "connexion non chiffrée refusée : les identifiants ne partent qu'en https (ou vers cette machine)";
inline constexpr std::string_view PREFIXE_INJOIGNABLE = "serveur Orvel Soriel injoignable : ";

struct AppelApi {
  std::string serveur;
  std::string methode;
  std::string chemin;
  std::optional<pont::Json> corps;  // none: no body
  std::optional<std::string> session;
  std::optional<std::string> participant;
};

// Credentials travel over https only, except to this machine: the refusal text, none when allowed.
// An address that cannot be read is left to the client, which reports it.
std::optional<std::string> refus_non_chiffre(std::string_view url, bool avec_secret);

// Exchanges that carry a password or answer a secret with no credential of their own: signing in,
// creating the first administrator, a guest's entry into a conference.
bool echange_secret(std::string_view methode, std::string_view chemin);

// The rule above for one call to the server: the refusal text, none when the call may go.
std::optional<std::string> refus_en_clair(const AppelApi& appel);

// Redirects keep scheme, host and port, so credentials never go elsewhere.
bool redirection_permise(std::string_view depuis, std::string_view vers);

// The refusal of a successful answer larger than `limite` bytes.
std::string texte_reponse_trop_grande(std::size_t limite);

// The body's fate for calls that read JSON: 204 unread, other successes whole, errors bounded.
plateforme::http::Corps corps_selon_statut(long statut);

// "{message} ({code} {reason})" for an answer outside 2xx: the `erreur` text of a ReponseErreur
// body, else the whole body (lossy UTF-8); a body that could not be read counts as empty.
std::string message_erreur_api(const plateforme::http::Reponse& reponse);

// One call, blocking (run it on a blocking worker). The answer's JSON, or the error text.
Resultat<pont::Json> appeler_api(const AppelApi& appel, std::chrono::milliseconds delai = DELAI_API);

void enregistrer_commandes_relais(Application& app, pont::Registre& registre);

}  // namespace soriel::salle
