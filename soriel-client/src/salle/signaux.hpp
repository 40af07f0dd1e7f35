#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "soriel_commun/utf8.hpp"

// The names the room's participants and its server agree on: data topics, participant
// attributes and the keys of the room metadata, and how this program writes its own signals (the
// room's event loop reads them, salle/lecteurs.hpp).
namespace soriel::salle::signaux {

inline constexpr std::string_view SUJET_REACTION = "reaction";
inline constexpr std::string_view SUJET_SOUS_TITRES = "sous-titres";

inline constexpr std::string_view ATTRIBUT_ROLE = "role";
inline constexpr std::string_view ATTRIBUT_MAIN = "main";  // ms since the epoch when raised, else absent or empty

inline constexpr std::string_view META_ENREGISTREMENT = "enregistrement";
inline constexpr std::string_view META_RETRANSCRIPTION = "retranscription";
inline constexpr std::string_view META_SOUS_TITRES = "sous_titres";

// A reaction is at most this many characters, as sent and as received.
inline constexpr std::size_t LONGUEUR_REACTION = 8;

// The value of "main": raised, the time in whole milliseconds since the epoch in decimal (a clock
// set before 1970 gives 1, so that a raised hand never reads as a time of 0); lowered, the empty
// text.
inline std::string valeur_main(bool levee, std::chrono::system_clock::time_point maintenant) {
  if (!levee) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(maintenant.time_since_epoch()).count();
  return std::to_string(ms > 0 ? ms : 1);
}

// The payload of a reaction: its first characters, as UTF-8.
inline std::string charge_reaction(std::string_view emoji) {
  return std::string(commun::utf8::debut(emoji, LONGUEUR_REACTION));
}

}  // namespace soriel::salle::signaux
