#include <string>

#include "../propriete.hpp"
#include "bureau/liens.hpp"
#include "plateforme/coquille/url.hpp"
#include "plateforme/http.hpp"
#include "plateforme/livekit/types.hpp"
#include "url.hpp"

// Addresses from outside: deep links on the command line, the server and media addresses of
// answers and settings.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  const std::string adresse(texte(donnees, taille));
  if (const auto url = plateforme::coquille::parse_url(adresse)) {
    // The scheme decides what an address may do (deep link, page, browser): written out and read
    // again, an address keeps it.
    const auto relue = plateforme::coquille::parse_url(url->href);
    exiger(relue && relue->scheme == url->scheme, "une adresse écrite se relit avec le même schéma");
  }
  if (const auto lien = soriel::bureau::lien_profond(adresse))
    exiger(lien->starts_with("orvelsoriel:"), "un lien profond est du schéma du programme");
  if (const auto o = plateforme::http::origine(adresse))
    exiger(plateforme::http::meme_origine(adresse, adresse), "une adresse a sa propre origine");
  try {
    const auto signal = plateforme::livekit::parse_signal_url(adresse);
    exiger(!signal.host.empty() && !signal.port.empty(), "une adresse de signalisation a un hôte et un port");
    const auto masquee =
        plateforme::livekit::redact_token(plateforme::livekit::rtc_target(signal, "jeton-secret", {{"protocol", "15"}}));
    exiger(masquee.substr(signal.path.size()).find("jeton-secret") == std::string::npos,
           "le jeton n'apparaît jamais dans l'adresse journalisée");
  } catch (const plateforme::livekit::Error&) {
  }
  return 0;
}
