/*
 * Makes file names acceptable to the disk and numbers them when a name is taken. The cleaning
 * functions decode UTF-8 to code points, replace or trim there, and encode again, so one character
 * counts as one whatever its byte length. Splitting and numbering work on bytes instead, because
 * the file system's limit is in bytes. A cleaned name can thus still be too long, and nom_numerote
 * makes the final cut.
 */
#include "fichiers/noms.hpp"

#include <unicode/uchar.h>

#include "soriel_commun/utf8.hpp"

namespace soriel::fichiers {

namespace {

// Code points of a UTF-8 text; an invalid sequence reads as U+FFFD.
std::u32string decoder(std::string_view s) {
  std::u32string sortie;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = commun::utf8::lire(s, i);
    sortie.push_back(c.point);
    // The decoder's own length moves the index on, so a bad sequence does not stop the rest from
    // being read.
    i += c.longueur;
  }
  return sortie;
}

std::string encoder(std::u32string_view s) {
  std::string sortie;
  for (char32_t c : s) commun::utf8::ajouter(sortie, c);
  return sortie;
}

bool controle(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::u32string nettoyer(std::u32string s) {
  for (char32_t& c : s)
    if (controle(c) || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) c = U'_';
  return s;
}

// The longest prefix of `s` that is at most `octets` bytes and ends on a character boundary.
std::string_view couper_octets(std::string_view s, std::size_t octets) {
  if (s.size() <= octets) return s;
  // Steps back while the first byte left out is a continuation byte. "aé" cut at 2 bytes would
  // split the "é"; fin drops to 1 and "a" remains.
  std::size_t fin = octets;
  while (fin > 0 && (static_cast<unsigned char>(s[fin]) & 0xC0u) == 0x80u) --fin;
  return s.substr(0, fin);
}

}  // namespace

std::string nettoyer_nom_fichier(std::string_view nom) { return encoder(nettoyer(decoder(nom))); }

std::string nom_fichier_sur(std::string_view nom) {
  // Cleaning precedes trimming, so a tab has already become "_" and is no longer trimmed as white
  // space.
  std::u32string s = nettoyer(decoder(nom));
  std::size_t debut = 0, fin = s.size();
  while (debut < fin && commun::utf8::est_blanc(s[debut])) ++debut;
  while (fin > debut && commun::utf8::est_blanc(s[fin - 1])) --fin;
  while (debut < fin && s[debut] == U'.') ++debut;
  while (fin > debut && s[fin - 1] == U'.') --fin;
  // A name such as "..." ends here with nothing left, which also keeps "." and ".." from being
  // used as file names.
  if (debut == fin) return std::string(NOM_FICHIER_PAR_DEFAUT);
  std::u32string_view nom_propre = std::u32string_view(s).substr(debut, fin - debut);
  constexpr std::size_t LIMITE = 150;
  if (nom_propre.size() <= LIMITE) return encoder(nom_propre);
  // The cut comes last and keeps the extension, so the file still opens with the right program.
  const auto point = nom_propre.rfind(U'.');
  // The length includes the dot. A dot in first place does not start an extension.
  const std::size_t extension = point == std::u32string_view::npos || point == 0 ? 0 : nom_propre.size() - point;
  // With 200 characters ending in ".pdf", the extension takes 4 and the stem keeps 146. From 75
  // characters on, what follows the dot is treated as ordinary text and the name is simply cut at
  // 150.
  if (extension == 0 || extension >= LIMITE / 2) return encoder(nom_propre.substr(0, LIMITE));
  return encoder(nom_propre.substr(0, LIMITE - extension)) + encoder(nom_propre.substr(point));
}

std::string nettoyer_nom_enregistrement(std::string_view nom) {
  std::u32string s = decoder(nom);
  for (char32_t& c : s) {
    const bool garde = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
                       c == U'-' || c == U'.';
    if (!garde) c = U'_';
  }
  return encoder(s);
}

std::string nettoyer_nom_fichier_limite(std::string_view nom, std::size_t limite) {
  std::u32string s = decoder(nom);
  if (s.size() > limite) s.resize(limite);
  for (char32_t& c : s) {
    const auto u = static_cast<UChar32>(c);
    const auto categorie = u_charType(u);
    // Wider than the decimal digits: "²" and Roman numeral characters are kept too.
    const bool chiffre = categorie == U_DECIMAL_DIGIT_NUMBER || categorie == U_LETTER_NUMBER ||
                         categorie == U_OTHER_NUMBER;
    const bool garde = u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || chiffre || c == U' ' || c == U'-' ||
                       c == U'_' || c == U'.';
    if (!garde) c = U'-';
  }
  return encoder(s);
}

NomDecoupe decouper_nom(std::string_view nom) {
  const auto point = nom.rfind('.');
  // ".profil" is all stem, so its second copy is ".profil (2)" rather than " (2).profil".
  if (point == std::string_view::npos || point == 0) return {std::string(nom), ""};
  return {std::string(nom.substr(0, point)), std::string(nom.substr(point))};
}

std::string nom_numerote(const NomDecoupe& nom, unsigned numero) {
  const std::string suffixe = numero <= 1 ? "" : " (" + std::to_string(numero) + ")";
  std::string_view extension = nom.extension;
  // An extension that leaves no room for a stem character goes with the stem.
  std::string souche_entiere = nom.souche;
  // Four bytes is the longest UTF-8 character, so keeping an extension always leaves room for one
  // stem character. The test also keeps the subtraction below from wrapping.
  if (suffixe.size() + extension.size() + 4 > OCTETS_NOM_MAX) {
    souche_entiere += extension;
    extension = {};
  }
  // For attempt 2 of a ".pdf", 255 - 4 - 4 leaves 247 bytes for the stem.
  const std::size_t place = OCTETS_NOM_MAX - suffixe.size() - extension.size();
  return std::string(couper_octets(souche_entiere, place)) + suffixe + std::string(extension);
}

}  // namespace soriel::fichiers
