#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/coquille/shell.hpp"

namespace soriel::bureau {

inline constexpr int LARGEUR = 1180, HAUTEUR = 760, LARGEUR_MIN = 820, HAUTEUR_MIN = 560;

// "Orvel Soriel", or "Orvel Soriel — " and ORVEL_SORIEL_NOM when it holds a text.
std::string titre_fenetre();

// A finite decimal number with an optional sign, fraction and exponent, nothing around it.
std::optional<double> lire_nombre(std::string_view texte);

// The main window as the environment and the command line ask for it.
plateforme::coquille::WindowOptions options_fenetre(const std::vector<std::string>& arguments);

}  // namespace soriel::bureau
