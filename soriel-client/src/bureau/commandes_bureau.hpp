#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/coquille/shell.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel {
struct Application;
namespace pont {
class Registre;
}
}  // namespace soriel

// The page's desktop commands (start with the session, idle time, window focus, notifications,
// badge, links, close to tray, saving a text file) and the protected session store.
namespace soriel::bureau {

inline constexpr std::string_view TEXTE_FENETRE_ABSENTE = "fenêtre absente";
inline constexpr std::string_view TEXTE_ADRESSE_REFUSEE = "adresse refusée";
inline constexpr std::size_t TITRE_NOTIFICATION_MAX = 120;  // characters
inline constexpr std::size_t CORPS_NOTIFICATION_MAX = 300;
// Bound of each call to the notification server (capabilities, then the notification).
inline constexpr std::chrono::seconds DELAI_NOTIFICATION{5};
// Bound of a session-store call: time enough to type a password at a keyring prompt.
inline constexpr std::chrono::seconds DELAI_TROUSSEAU{30};

// Only web and mail addresses, of a bounded length, with no blank or control character.
bool adresse_ouvrable(std::string_view url);

// "Orvel Soriel", "Orvel Soriel — 1 non lu", "Orvel Soriel — 12 non lus".
std::string infobulle_barre(std::uint32_t nombre);

// The badge picture when there is something unread and the bytes make a square of that side.
std::optional<plateforme::coquille::Picture> image_badge(std::uint32_t nombre,
                                                          const std::optional<std::vector<std::uint8_t>>& octets,
                                                          std::optional<std::uint32_t> cote);

// The name `enregistrer_fichier` saves under: cleaned, trimmed, without leading dots, "fichier"
// when nothing is left, within the file system's 255 bytes (the extension kept).
std::string nom_enregistrement(std::string_view nom);

// Writes `contenu` to the Downloads folder under that name, replacing a file of the same name
// in one step; the full path, or the system's error text.
Resultat<std::string> enregistrer_fichier(std::string_view nom, std::string_view contenu);

void enregistrer_commandes_bureau(Application& app, pont::Registre& registre);

}  // namespace soriel::bureau
