#include "pont/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace soriel::pont {

std::string ecrire(const Json& valeur) {
  return valeur.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ecrire(const JsonOrdonne& valeur) {
  return valeur.dump(-1, ' ', false, JsonOrdonne::error_handler_t::replace);
}

JsonOrdonne f32(float valeur) {
  if (!std::isfinite(valeur)) return nullptr;
  // The shortest decimal of the float, read back as a double, prints with the same digits.
  char tampon[32];
  auto [fin, ec] = std::to_chars(tampon, tampon + sizeof tampon - 1, valeur);
  *fin = '\0';
  return std::strtod(tampon, nullptr);
}

JsonOrdonne valeur_generale(const Json& valeur) { return JsonOrdonne(valeur); }

Resultat<Json> lire_json_exterieur(std::string_view texte, int profondeur_max) {
  int profondeur = 0;
  bool dans_chaine = false;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const char c = texte[i];
    // The parser takes a NUL for the end of the text: what follows would be dropped unread.
    if (c == '\0') return Erreur{"JSON invalide : caractère nul à l'octet " + std::to_string(i + 1)};
    if (dans_chaine) {
      if (c == '\\') ++i;
      else if (c == '"') dans_chaine = false;
    } else if (c == '"') {
      dans_chaine = true;
    } else if (c == '[' || c == '{') {
      if (++profondeur > profondeur_max)
        return Erreur{"JSON trop imbriqué (plus de " + std::to_string(profondeur_max) + " niveaux)"};
    } else if (c == ']' || c == '}') {
      --profondeur;
    }
  }
  try {
    return Json::parse(texte);
  } catch (const Json::parse_error& e) {
    return Erreur{"JSON invalide à l'octet " + std::to_string(e.byte)};
  } catch (const Json::out_of_range&) {
    return Erreur{"JSON invalide : nombre hors limites"};
  } catch (const Json::exception&) {
    return Erreur{"JSON invalide"};
  }
}

}  // namespace soriel::pont
