#include "soriel_commun/code.hpp"

#include <utility>

namespace soriel::commun {
namespace {

bool dans_alphabet(char c) { return ALPHABET_CODE.find(c) != std::string_view::npos; }

// Decodes one UTF-8 character at `i`: its code point and length. An invalid byte counts as one
// character that is never white space.
std::pair<char32_t, std::size_t> lire_utf8(std::string_view s, std::size_t i) {
  const auto octet = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = octet(0);
  const std::size_t n = b0 < 0x80            ? 1
                        : (b0 & 0xE0u) == 0xC0u ? 2
                        : (b0 & 0xF0u) == 0xE0u ? 3
                        : (b0 & 0xF8u) == 0xF0u ? 4
                                                : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b0 : (b0 & (0x7Fu >> n));
  for (std::size_t k = 1; k < n; ++k) {
    if ((octet(k) & 0xC0u) != 0x80u) return {0xFFFD, 1};
    c = (c << 6) | (octet(k) & 0x3Fu);
  }
  return {c, n};
}

// The Unicode White_Space property.
bool est_blanc(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view rogner_blancs(std::string_view s) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    auto [c, n] = lire_utf8(s, debut);
    if (!est_blanc(c)) break;
    debut += n;
  }
  // From the end: find the last non-white character by walking forward once.
  std::size_t fin = debut;
  for (std::size_t i = debut; i < s.size();) {
    auto [c, n] = lire_utf8(s, i);
    i += n;
    if (!est_blanc(c)) fin = i;
  }
  return s.substr(debut, fin - debut);
}

}  // namespace

bool est_code_valide(std::string_view code) {
  if (code.size() != 12 || code[3] != '-' || code[8] != '-') return false;
  for (std::size_t i : {0, 1, 2, 4, 5, 6, 7, 9, 10, 11})
    if (!dans_alphabet(code[i])) return false;
  return true;
}

std::optional<std::string> normaliser_code(std::string_view saisie) {
  std::string texte(rogner_blancs(saisie));
  for (char& c : texte)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  std::string_view reste = texte;
  while (!reste.empty() && reste.back() == '/') reste.remove_suffix(1);

  // Last non-empty piece between the separators, looking from the end.
  std::string_view morceau;
  std::size_t fin = reste.size();
  while (true) {
    const std::size_t sep = fin == 0 ? std::string_view::npos : reste.find_last_of("/=?#", fin - 1);
    const std::size_t debut = sep == std::string_view::npos ? 0 : sep + 1;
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
    auto [c, n] = lire_utf8(morceau, i);
    if (!est_blanc(c)) sans_blancs.append(morceau.substr(i, n));
    i += n;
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
