#include <curl/curl.h>

#include <memory>
#include <string>

#include "../propriete.hpp"
#include "fichiers/chemins.hpp"
#include "salle/chemins.hpp"

namespace {

// The path libcurl sends for `url` (dot segments resolved, cut at a NUL as a C string is); none
// when it refuses the address, which then never leaves either.
std::optional<std::string> chemin_envoye(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* chemin = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &chemin, 0) != CURLUE_OK) return std::nullopt;
  std::string r(chemin);
  curl_free(chemin);
  return r;
}

// An accepted path reaches the server exactly as it was checked.
void verifier_envoi(const std::string& url, std::string_view chemin) {
  const auto envoye = chemin_envoye(url);
  if (!envoye) return;
  exiger(*envoye == chemin.substr(0, chemin.find_first_of("?#")), "un chemin accepté part tel qu'il a été vérifié");
}

}  // namespace

// Server paths the page hands to the API relay and the file commands.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  const auto chemin = texte(donnees, taille);
  if (soriel::salle::chemin_api_accepte(chemin)) verifier_envoi("https://h" + std::string(chemin), chemin);
  for (const bool exports : {false, true})
    if (const auto url = soriel::fichiers::url_fichiers("https://h/", chemin, exports)) verifier_envoi(*url, chemin);
  return 0;
}
