#include <gtest/gtest.h>

#include "soriel_commun/utf8.hpp"

using namespace soriel::commun;

TEST(Utf8, ReparerRemplaceChaqueSequenceInvalideParUnSeulCaractere) {
  struct Cas {
    std::string octets;
    std::string attendu;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Cas> cas = {
      {"été 😀", "été 😀"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                        // cut at the end
      {"\xE2\x82" "a", r + "a"},          // a valid start, then a stranger: one replacement
      {"\xC0\xAF", r + r},                // overlong form: each byte
      {"\xED\xA0\x80", r + r + r},        // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cas) EXPECT_EQ(utf8::reparer(c.octets), c.attendu);
}

TEST(Utf8, DebutEtBlancs) {
  EXPECT_EQ(utf8::debut("é😀ab", 2), "é😀");
  EXPECT_EQ(utf8::debut("ab", 5), "ab");
  EXPECT_EQ(utf8::rogner_blancs("\u00a0\t a b\u3000\n"), "a b");
  EXPECT_EQ(utf8::rogner_blancs("   "), "");
}
