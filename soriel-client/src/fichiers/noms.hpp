#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace soriel::fichiers {

inline constexpr std::string_view NOM_FICHIER_PAR_DEFAUT = "fichier";
// The longest file name the file systems of Linux take, in bytes.
inline constexpr std::size_t OCTETS_NOM_MAX = 255;

// Control characters and / \ : * ? " < > | become "_"; every other character is kept.
std::string nettoyer_nom_fichier(std::string_view nom);

// The name a download is saved under: cleaned as above, white space and dots trimmed at both
// ends, "fichier" when nothing is left, at most 150 characters (the extension kept).
std::string nom_fichier_sur(std::string_view nom);

// A recording's name: ASCII letters, digits, "-" and "." kept, any other character one "_".
std::string nettoyer_nom_enregistrement(std::string_view nom);

// The first `limite` characters, with Unicode letters and digits, " ", "-", "_" and "." kept and
// every other character turned into "-".
std::string nettoyer_nom_fichier_limite(std::string_view nom, std::size_t limite);

// A name split at its last dot: "rapport.final.pdf" gives "rapport.final" and ".pdf". A name
// without a dot, or whose only dot comes first, is all stem.
struct NomDecoupe {
  std::string souche;
  std::string extension;
};
NomDecoupe decouper_nom(std::string_view nom);

// The name tried at attempt `numero` (1: the name itself, then "souche (2).ext", ...), cut at a
// character boundary to fit OCTETS_NOM_MAX bytes; the extension is kept when room is left for
// the stem.
std::string nom_numerote(const NomDecoupe& nom, unsigned numero);

}  // namespace soriel::fichiers
