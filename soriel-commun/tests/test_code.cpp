/*
 * Checks the two code functions: one turns loosely typed input into the canonical lowercase 3-4-3
 * form or an empty optional, the other accepts that form alone.
 */
#include <gtest/gtest.h>

#include "soriel_commun/code.hpp"

using soriel::commun::est_code_valide;
using soriel::commun::normaliser_code;

TEST(Code, NormalisationDesSaisies) {
  struct Cas {
    std::string saisie;
    std::optional<std::string> attendu;
  };
  const std::optional<std::string> aucun;
  // The links differ in where the code sits: it is found as the last path segment or in the `code`
  // parameter, but a path followed by ?x=1 yields nothing.
  const std::vector<Cas> cas = {
      {"abc-defg-hjk", "abc-defg-hjk"},
      {"ABC-DEFG-HJK", "abc-defg-hjk"},
      {"abcdefghjk", "abc-defg-hjk"},
      {"ABCDEFGHJK", "abc-defg-hjk"},
      {"abc defg hjk", "abc-defg-hjk"},
      {"  https://soriel.example.org/r/ABC-DEFG-HJK/  ", "abc-defg-hjk"},
      {"https://soriel.example.org/r/abc-defg-hjk?x=1", aucun},
      {"https://soriel.example.org/?code=abc-defg-hjk", "abc-defg-hjk"},
      {"https://soriel.example.org/r/abc-defg-hjk#", "abc-defg-hjk"},
      {"orvelsoriel://abc-defg-hjk", "abc-defg-hjk"},
      {"abc-defg-hik", aucun},               // i is not in the alphabet
      {"ab-cdefg-hjk", aucun},               // dashes misplaced, not 10 bytes either
      {"abc-efghjk", aucun},                 // 10 bytes but '-' is not in the alphabet
      {"abc\u2013defg\u2013hjk", aucun},     // typographic dashes
      {"", aucun},
      {" \t\u00a0\u3000 ", aucun},
      {"\u00a0abc-defg-hjk\u2003", "abc-defg-hjk"},  // Unicode white space trimmed
      {"abc\u00a0defg\u00a0hjk", "abc-defg-hjk"},    // and removed inside the piece
      {"ab\xff-defg-hjk", aucun},                    // invalid UTF-8 is never a code
      {"///", aucun},
  };
  // EXPECT lets the remaining rows run after a failure, with the input printed to identify the
  // row.
  for (const auto& c : cas) EXPECT_EQ(normaliser_code(c.saisie), c.attendu) << "saisie: " << c.saisie;
}

TEST(Code, ValiditeStricte) {
  EXPECT_TRUE(est_code_valide("abc-defg-hjk"));
  EXPECT_TRUE(est_code_valide("zz2-3456-789"));
  // Uppercase is refused here although normaliser_code accepts the same text.
  EXPECT_FALSE(est_code_valide("ABC-DEFG-HJK"));
  EXPECT_FALSE(est_code_valide("abc-defg-hj0"));
  EXPECT_FALSE(est_code_valide("abc-defg-hjkm"));
  // Twelve bytes as required, but the dash positions hold other characters.
  EXPECT_FALSE(est_code_valide("abcXdefgXhjk"));
  EXPECT_FALSE(est_code_valide("abc-def1-hjk"));
}
