#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Error texts of the JSON record readers. They keep the wording of the usual JSON mapping
// libraries ("invalid type: integer `5`, expected a string"), which is what the page and the
// logs have always shown.
namespace soriel::commun {

// "integer `5`", "string \"x\"", "floating point `1.5`", "boolean `true`", "null", "map", "sequence"
std::string decrire_valeur(const nlohmann::json& valeur);

std::string erreur_type(const nlohmann::json& valeur, std::string_view attendu);
std::string erreur_valeur(const nlohmann::json& valeur, std::string_view attendu);
std::string erreur_champ_manquant(std::string_view champ);
std::string erreur_champ_double(std::string_view champ);
std::string erreur_longueur(std::size_t longueur, std::string_view attendu);

}  // namespace soriel::commun
