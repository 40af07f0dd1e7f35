/*
 * Turns what a user typed or followed into a conference code such as abc-defg-hjk, or into
 * nothing. The trimmed, lowercased text is cut down to its last non-empty piece between link
 * separators, which is accepted as it is or given its dashes.
 */
#include "soriel_commun/code.hpp"

#include <utility>

#include "soriel_commun/utf8.hpp"

namespace soriel::commun {
namespace {

bool dans_alphabet(char c) { return ALPHABET_CODE.find(c) != std::string_view::npos; }

}  // namespace

bool est_code_valide(std::string_view code) {
  if (code.size() != 12 || code[3] != '-' || code[8] != '-') return false;
  for (std::size_t i : {0, 1, 2, 4, 5, 6, 7, 9, 10, 11})
    if (!dans_alphabet(code[i])) return false;
  return true;
}

std::optional<std::string> normaliser_code(std::string_view saisie) {
  std::string texte(utf8::rogner_blancs(saisie));
  for (char& c : texte)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  std::string_view reste = texte;
  while (!reste.empty() && reste.back() == '/') reste.remove_suffix(1);

  // Last non-empty piece between the separators, looking from the end.
  std::string_view morceau;
  std::size_t fin = reste.size();
  while (true) {
    // At 0, fin - 1 would wrap round and find the same separator again without end.
    const std::size_t sep = fin == 0 ? std::string_view::npos : reste.find_last_of("/=?#", fin - 1);
    const std::size_t debut = sep == std::string_view::npos ? 0 : sep + 1;
    // "r/abcdefghjk?" has an empty piece after '?', so the next turn takes "abcdefghjk".
    if (fin > debut) {
      morceau = reste.substr(debut, fin - debut);
      break;
    }
    if (sep == std::string_view::npos) break;
    fin = sep;
  }

  std::string sans_blancs;
  sans_blancs.reserve(morceau.size());
  for (std::size_t i = 0; i < morceau.size();) {
    const auto c = utf8::lire(morceau, i);
    // Invalid bytes are kept so that the alphabet check refuses them.
    if (!c.valide || !utf8::est_blanc(c.point)) sans_blancs.append(morceau.substr(i, c.longueur));
    i += c.longueur;
  }

  if (est_code_valide(sans_blancs)) return sans_blancs;
  if (sans_blancs.size() == 10) {
    for (char c : sans_blancs)
      if (!dans_alphabet(c)) return std::nullopt;
    return sans_blancs.substr(0, 3) + '-' + sans_blancs.substr(3, 4) + '-' + sans_blancs.substr(7, 3);
  }
  return std::nullopt;
}

}  // namespace soriel::commun
