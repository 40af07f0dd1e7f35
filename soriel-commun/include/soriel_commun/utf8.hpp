#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text is UTF-8 everywhere; "characters" are Unicode scalar values, never bytes.
namespace soriel::commun::utf8 {

struct Caractere {
  char32_t point;       // U+FFFD for an invalid sequence
  std::size_t longueur;  // bytes taken: the whole character, or the invalid sequence's longest valid start
  bool valide;
};

// The character starting at byte `i` of `s` (i < s.size()).
Caractere lire(std::string_view s, std::size_t i);

void ajouter(std::string& s, char32_t point);

// Every invalid sequence replaced by one U+FFFD.
std::string reparer(std::string_view octets);

// The first `n` characters.
std::string_view debut(std::string_view texte, std::size_t n);

// The Unicode White_Space property.
bool est_blanc(char32_t c);

// Without white space at both ends.
std::string_view rogner_blancs(std::string_view s);

}  // namespace soriel::commun::utf8
