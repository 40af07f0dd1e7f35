/*
 * Recognises deep links by parsing each candidate as a URL and comparing its scheme, for first and
 * second starts.
 */
#include "bureau/liens.hpp"

#include "bureau/contexte.hpp"
#include "plateforme/coquille/url.hpp"

namespace soriel::bureau {

std::optional<std::string> lien_profond(const std::string& texte) {
  auto url = plateforme::coquille::parse_url(texte);
  if (!url || url->scheme != SCHEMA_LIEN) return std::nullopt;
  return url->href;
}

std::optional<std::string> lien_de_seconde_instance(const std::vector<std::string>& arguments) {
  // The program path counts, so 2 means one argument; a link accompanied by "--reduit" gives none
  // here.
  if (arguments.size() != 2) return std::nullopt;
  return lien_profond(arguments[1]);
}

std::optional<std::string> lien_de_demarrage(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (auto lien = lien_profond(arguments[i])) return lien;
  return std::nullopt;
}

}  // namespace soriel::bureau
