#pragma once
#include <cstdint>
#include <string>

#include "application.hpp"
#include "pont/commandes.hpp"

// telecharger_enregistrement: a finished recording from the server into Downloads, as .mp4.
namespace soriel::salle {

inline constexpr std::chrono::seconds DELAI_ENREGISTREMENT{1800};

// The saved file's name: the page's name with ASCII letters, digits, "-" and "." kept, ".mp4"
// added unless it already ends so.
std::string nom_enregistrement(std::string_view nom);

// Blocking: the saved path, or the error text.
pont::Reponse telecharger_enregistrement(const std::string& serveur, const std::string& session, std::int64_t id,
                                         const std::string& nom);

void enregistrer_commandes_enregistrements(Application& app, pont::Registre& registre);

}  // namespace soriel::salle
