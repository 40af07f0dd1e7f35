#pragma once
#include <string_view>

// The names the room's participants and its server agree on: data topics, participant
// attributes and the keys of the room metadata.
namespace soriel::salle::signaux {

inline constexpr std::string_view SUJET_REACTION = "reaction";
inline constexpr std::string_view SUJET_SOUS_TITRES = "sous-titres";

inline constexpr std::string_view ATTRIBUT_ROLE = "role";
inline constexpr std::string_view ATTRIBUT_MAIN = "main";  // ms since the epoch when raised, else absent or empty

inline constexpr std::string_view META_ENREGISTREMENT = "enregistrement";
inline constexpr std::string_view META_RETRANSCRIPTION = "retranscription";
inline constexpr std::string_view META_SOUS_TITRES = "sous_titres";

}  // namespace soriel::salle::signaux
