/*
 * Checks how the window's options are read from environment variables and arguments, and which
 * link a launch takes from its arguments. The functions are called directly, with no window
 * opened. The environment belongs to the whole process, so the window test sets the variables it
 * needs and clears them at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "bureau/fenetre.hpp"
#include "bureau/liens.hpp"

using namespace soriel::bureau;

TEST(Bureau, NombresDesVariablesDeFenetre) {
  // The whole text must be one finite number: spaces, units, a doubled sign and the overflowing
  // 1e999 give nothing.
  const std::pair<const char*, std::optional<double>> cas[] = {
      {"100", 100},   {"-40", -40},      {"1.5e2", 150}, {"+7", 7},   {"0.5", 0.5},
      {"abc", {}},    {" 100", {}},      {"100 ", {}},   {"", {}},    {"inf", {}},
      {"nan", {}},    {"1e999", {}},     {"+-1", {}},    {"++1", {}}, {"12px", {}},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(lire_nombre(texte), attendu) << texte;
}

TEST(Bureau, FenetreSelonEnvironnementEtArguments) {
  unsetenv("ORVEL_SORIEL_NOM");
  setenv("ORVEL_SORIEL_FENETRE_X", "100", 1);
  setenv("ORVEL_SORIEL_FENETRE_Y", "abc", 1);
  setenv("ORVEL_SORIEL_FENETRE_L", "1000", 1);
  setenv("ORVEL_SORIEL_FENETRE_H", "700", 1);
  // The option is matched exactly, so neither another case nor a longer word hides the window.
  auto o = options_fenetre({"orvel-soriel", "--REDUIT", "--reduit2"});
  EXPECT_EQ(o.title, "Orvel Soriel");
  // A position needs both coordinates: X is 100 but Y is unreadable.
  EXPECT_FALSE(o.position);
  EXPECT_EQ(o.width, 1000);
  EXPECT_EQ(o.height, 700);
  EXPECT_EQ(o.min_width, 820);
  EXPECT_EQ(o.min_height, 560);
  EXPECT_TRUE(o.visible);

  setenv("ORVEL_SORIEL_NOM", "Poste 3", 1);
  setenv("ORVEL_SORIEL_FENETRE_Y", "50", 1);
  unsetenv("ORVEL_SORIEL_FENETRE_H");
  o = options_fenetre({"orvel-soriel", "orvelsoriel://abc-defg-hjk", "--reduit"});
  EXPECT_EQ(o.title, "Orvel Soriel \xE2\x80\x94 Poste 3");
  EXPECT_EQ(o.position, (std::pair{100, 50}));
  EXPECT_EQ(o.width, 1180);
  // Without its variable the height falls back to 760.
  EXPECT_EQ(o.height, 760);
  EXPECT_FALSE(o.visible);
  for (auto v : {"ORVEL_SORIEL_NOM", "ORVEL_SORIEL_FENETRE_X", "ORVEL_SORIEL_FENETRE_Y", "ORVEL_SORIEL_FENETRE_L"})
    unsetenv(v);
}

TEST(Bureau, LiensDeDemarrageEtDeSecondLancement) {
  // The scheme is accepted in capitals and given back in lower case.
  EXPECT_EQ(lien_de_seconde_instance({"p", "ORVELSORIEL://abc-defg-hjk"}), "orvelsoriel://abc-defg-hjk");
  EXPECT_FALSE(lien_de_seconde_instance({"p"}));
  // Two links are ambiguous, so neither is taken.
  EXPECT_FALSE(lien_de_seconde_instance({"p", "orvelsoriel://a", "orvelsoriel://b"}));
  EXPECT_FALSE(lien_de_seconde_instance({"p", "https://exemple.org/r/abc-defg-hjk"}));
  EXPECT_FALSE(lien_de_seconde_instance({"p", "--reduit"}));
  EXPECT_EQ(lien_de_demarrage({"p", "--reduit", "orvelsoriel://abc-defg-hjk"}), "orvelsoriel://abc-defg-hjk");
  EXPECT_FALSE(lien_de_demarrage({"p", "--reduit"}));
}
