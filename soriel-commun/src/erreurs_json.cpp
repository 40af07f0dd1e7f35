/*
 * Builds the error sentences for JSON of the wrong kind, value or length: a fixed opening followed
 * by the quoted value, field name or count. The two that speak of a value share one description of
 * it.
 */
#include "soriel_commun/erreurs_json.hpp"

#include <charconv>

namespace soriel::commun {

std::string decrire_valeur(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Kept apart from the signed case because values from 2^63 up do not fit int64_t.
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
      // The shortest text that reads back as the same double takes at most 24 characters; 1.0
      // comes out as `1`.
      char tampon[32];
      auto [fin, ec] = std::to_chars(tampon, tampon + sizeof tampon, v.get<double>());
      return "floating point `" + std::string(tampon, ec == std::errc{} ? fin : tampon) + "`";
    }
    case nlohmann::json::value_t::string:
      // Dumping as JSON adds the quotes and escapes. Invalid UTF-8 becomes U+FFFD, where the
      // default handler would throw.
      return "string " + nlohmann::json(v.get<std::string>()).dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Reached by binary and discarded values.
    default: return "value";
  }
}

std::string erreur_type(const nlohmann::json& v, std::string_view attendu) {
  return "invalid type: " + decrire_valeur(v) + ", expected " + std::string(attendu);
}

std::string erreur_valeur(const nlohmann::json& v, std::string_view attendu) {
  return "invalid value: " + decrire_valeur(v) + ", expected " + std::string(attendu);
}

std::string erreur_champ_manquant(std::string_view champ) { return "missing field `" + std::string(champ) + "`"; }

std::string erreur_champ_double(std::string_view champ) { return "duplicate field `" + std::string(champ) + "`"; }

std::string erreur_longueur(std::size_t longueur, std::string_view attendu) {
  return "invalid length " + std::to_string(longueur) + ", expected " + std::string(attendu);
}

}  // namespace soriel::commun
