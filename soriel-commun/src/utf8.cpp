/*
 * Decodes UTF-8 one sequence at a time, tolerating malformed input. The repairing, cutting and
 * trimming functions all advance by the length `lire` returns, which is at least 1 and never runs
 * past the end, so their loops finish. `lire` itself needs an index inside the text.
 */
#include "soriel_commun/utf8.hpp"

namespace soriel::commun::utf8 {

Caractere lire(std::string_view s, std::size_t i) {
  const auto octet = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = octet(0);
  if (b0 < 0x80) return {b0, 1, true};
  // The well-formed sequences: the second byte's range depends on the first (no overlong forms,
  // no surrogates, nothing past U+10FFFF).
  std::size_t n;
  unsigned char bas = 0x80, haut = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
  else if (b0 == 0xE0) n = 3, bas = 0xA0;
  else if (b0 == 0xED) n = 3, haut = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF) n = 3;
  else if (b0 == 0xF0) n = 4, bas = 0x90;
  else if (b0 == 0xF4) n = 4, haut = 0x8F;
  else if (b0 >= 0xF1 && b0 <= 0xF3) n = 4;
  else return {0xFFFD, 1, false};
  // Keeps the payload bits of the lead byte: five, four or three for n = 2, 3 or 4. For C3 A9, 3
  // shifted left by six plus 0x29 gives 0xE9.
  char32_t c = b0 & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    const unsigned char b = octet(k);
    // The offending byte is left for the next call: E2 82 'a' gives length 2, then 'a' is read
    // normally.
    if (b < (k == 1 ? bas : 0x80) || b > (k == 1 ? haut : 0xBF)) return {0xFFFD, k, false};
    c = (c << 6) | (b & 0x3Fu);
  }
  return {c, n, true};
}

void ajouter(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string reparer(std::string_view octets) {
  std::string r;
  // Only a first estimate: a single bad byte grows into the three bytes of U+FFFD.
  r.reserve(octets.size());
  for (std::size_t i = 0; i < octets.size();) {
    const auto c = lire(octets, i);
    if (c.valide) r.append(octets.substr(i, c.longueur));
    else ajouter(r, 0xFFFD);
    i += c.longueur;
  }
  return r;
}

std::string_view debut(std::string_view texte, std::size_t n) {
  std::size_t i = 0;
  // An invalid sequence counts as one character. The view returned points into `texte`.
  for (; i < texte.size() && n > 0; --n) i += lire(texte, i).longueur;
  return texte.substr(0, i);
}

bool est_blanc(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view rogner_blancs(std::string_view s) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    const auto c = lire(s, debut);
    if (!c.valide || !est_blanc(c.point)) break;
    debut += c.longueur;
  }
  // `fin` moves only past non-blank characters, so inner blanks stay and an all-blank text yields
  // an empty view.
  std::size_t fin = debut;
  for (std::size_t i = debut; i < s.size();) {
    const auto c = lire(s, i);
    i += c.longueur;
    if (!c.valide || !est_blanc(c.point)) fin = i;
  }
  return s.substr(debut, fin - debut);
}

}  // namespace soriel::commun::utf8
