#pragma once
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property of a reader that must hold for every input: a broken one stops the run like a crash,
// so libFuzzer keeps the input that shows it.
inline void exiger(bool tenue, const char* propriete) {
  if (tenue) return;
  std::fprintf(stderr, "propriété violée : %s\n", propriete);
  std::abort();
}

inline std::string_view texte(const unsigned char* donnees, std::size_t taille) {
  return {reinterpret_cast<const char*>(donnees), taille};
}
