#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "soriel_commun/resultat.hpp"

namespace soriel::pont {

// General values keep their object members sorted by key; records keep their declared order.
using Json = nlohmann::json;
using JsonOrdonne = nlohmann::ordered_json;

inline constexpr int PROFONDEUR_MAX_EXTERIEURE = 128;

// Compact text; invalid UTF-8 in strings is replaced rather than failing the whole answer.
std::string ecrire(const Json& valeur);
std::string ecrire(const JsonOrdonne& valeur);

// A 32-bit float written as its shortest round-trip text ("1.0", "0.1"); null when not finite.
JsonOrdonne f32(float valeur);

// A general value placed in a record, its members still in sorted order.
JsonOrdonne valeur_generale(const Json& valeur);

// JSON from outside (server answers, data messages): nesting deeper than the limit is refused
// before parsing, so hostile input can neither exhaust the stack nor the memory.
Resultat<Json> lire_json_exterieur(std::string_view texte, int profondeur_max = PROFONDEUR_MAX_EXTERIEURE);

}  // namespace soriel::pont
