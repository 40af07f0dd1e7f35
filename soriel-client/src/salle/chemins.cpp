#include "salle/chemins.hpp"

#include <algorithm>
#include <string>

namespace soriel::salle {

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

}  // namespace

bool chemin_sans_detour(std::string_view chemin) {
  // A control character cuts the address short or splits the request line on its way out, so the
  // path the server sees is not the one checked here.
  for (unsigned char c : chemin)
    if (c < 0x20 || c == 0x7F) return false;
  const std::string chemin_seul = decoder_pourcent(chemin.substr(0, chemin.find_first_of("?#")));
  for (unsigned char c : chemin_seul)
    if (c < 0x20 || c == 0x7F) return false;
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

}  // namespace soriel::salle
