/*
 * Tests the JSON the program writes and the JSON it reads from outside. Outgoing records are
 * serialised with their fields in declared order, while general values come out with sorted keys;
 * events go through an Emetteur, replaced here by one that keeps them in memory. Incoming text
 * goes through lire_json_exterieur, which bounds the nesting depth and reports a refusal as a
 * result with an error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pont/enregistrements.hpp"
#include "pont/evenements.hpp"

using namespace soriel::pont;

namespace {

// Keeps events in order of emission, so a test can check them by index. The name is copied because
// a string_view does not own its text.
struct EmetteurMemoire : Emetteur {
  std::vector<std::pair<std::string, std::string>> recus;
  bool emettre(std::string_view evenement, std::string charge) override {
    recus.emplace_back(std::string(evenement), std::move(charge));
    return true;
  }
};

}  // namespace

TEST(EcritureJson, FlottantsSurTrenteDeuxBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Cas {
    float niveau;
    const char* attendu;
  };
  // Floats are written with the shortest text that gives back the same 32-bit value: 0.1f is 0.1,
  // not the 0.10000000149011612 of its double. JSON has no NaN or infinity, so those become null,
  // and whole values keep their .0.
  for (const auto& c : std::vector<Cas>{{1.0f, R"({"identite":"x","niveau":1.0})"},
                                        {0.1f, R"({"identite":"x","niveau":0.1})"},
                                        {0.0f, R"({"identite":"x","niveau":0.0})"},
                                        {0.33333334f, R"({"identite":"x","niveau":0.33333334})"},
                                        {1e-7f, R"({"identite":"x","niveau":1e-07})"},
                                        {nan, R"({"identite":"x","niveau":null})"},
                                        {inf, R"({"identite":"x","niveau":null})"},
                                        {-inf, R"({"identite":"x","niveau":null})"}}) {
    EXPECT_EQ(ecrire(serialiser_niveau({"x", c.niveau})), c.attendu);
    // The text must read back as the very same float.
    if (std::isfinite(c.niveau))
      EXPECT_EQ(Json::parse(ecrire(serialiser_niveau({"x", c.niveau})))["niveau"].get<float>(), c.niveau);
  }
}

TEST(EcritureJson, EnregistrementsDansLOrdreDeclare) {
  EXPECT_EQ(ecrire(serialiser_participants({})), "[]");
  EXPECT_EQ(ecrire(serialiser_participant({"id", "Ana", "hote", true, 0})),
            R"({"identite":"id","nom":"Ana","role":"hote","main":true,"main_depuis":0})");
  // The largest unsigned 64-bit value, 2^64 − 1, must keep all its digits; a detour through double
  // would round it.
  EXPECT_EQ(ecrire(serialiser_participant({"id", "A", "r", false, 18446744073709551615ull})),
            R"({"identite":"id","nom":"A","role":"r","main":false,"main_depuis":18446744073709551615})");
  EXPECT_EQ(ecrire(serialiser_info_maj({"1.5.0", "", std::nullopt})),
            R"({"version_actuelle":"1.5.0","etat":"","version_prete":null})");
  EXPECT_EQ(ecrire(serialiser_muet({"id", "audio", true})), R"({"identite":"id","sorte":"audio","muet":true})");
  EXPECT_EQ(ecrire(serialiser_reaction({"id", "👍"})), R"({"identite":"id","emoji":"👍"})");
  EXPECT_EQ(ecrire(serialiser_peripheriques({{{"0", "Caméra"}}, {}, {{"x", "HP"}}})),
            R"({"cameras":[{"id":"0","nom":"Caméra"}],"micros":[],"haut_parleurs":[{"id":"x","nom":"HP"}]})");
}

TEST(EcritureJson, ValeursGeneralesTrieesEtTextesIntacts) {
  EmetteurMemoire e;
  emettre_valeur(e, "sous_titres", Json::parse(R"({"texte":"Bonjour","nom":"Ana","b":{"z":1,"a":2}})"));
  emettre_valeur(e, "retranscription", serialiser_retranscription({true, false}));
  emettre_texte(e, "deconnecte", "a \"b\" \\ c\nd");
  emettre_booleen(e, "micro_coupe", true);
  emettre_participants(e, {});
  // Invalid UTF-8 from outside (a device or window name) is replaced, never fatal.
  emettre_texte(e, "fin_video", std::string("ab\xff", 3));
  ASSERT_EQ(e.recus.size(), 6u);
  // Keys are sorted at both levels: b, nom, texte outside, and a, z inside.
  EXPECT_EQ(e.recus[0].second, R"({"b":{"a":2,"z":1},"nom":"Ana","texte":"Bonjour"})");
  EXPECT_EQ(e.recus[1].second, R"({"actif":true,"sous_titres":false})");
  EXPECT_EQ(Json::parse(e.recus[2].second).get<std::string>(), "a \"b\" \\ c\nd");
  EXPECT_EQ(e.recus[3], (std::pair<std::string, std::string>{"micro_coupe", "true"}));
  EXPECT_EQ(e.recus[4].second, "[]");
  // EF BF BD is U+FFFD, the replacement character, in place of the single bad byte FF.
  EXPECT_EQ(e.recus[5].second, "\"ab\xEF\xBF\xBD\"");
}

TEST(LectureExterieure, ProfondeurBornee) {
  std::string profond(100000, '[');
  EXPECT_FALSE(lire_json_exterieur(profond).ok());
  // The default limit is 128 levels: a text nested exactly that deep is still accepted.
  std::string limite = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(lire_json_exterieur(limite).ok());
  std::string trop = std::string(129, '{') ;
  EXPECT_FALSE(lire_json_exterieur(trop).ok());
  // Brackets inside strings do not count.
  EXPECT_TRUE(lire_json_exterieur(R"({"a":"[[[[[[\"[[[["})", 2).ok());
  EXPECT_FALSE(lire_json_exterieur("{\"a\":").ok());
}

// What outside JSON could do to the reader: every refusal is a French text, never an exception.
TEST(LectureExterieure, EntreesHostilesRefuseesEnFrancais) {
  using namespace std::string_literals;
  // Positions count from 1: {"a":1} takes seven bytes, so the nul after it is byte 8. The s suffix
  // keeps the full length; without it the string would end at the first nul.
  const struct {
    std::string texte;
    std::string erreur;
  } cas[] = {
      {"1e999", "JSON invalide : nombre hors limites"},
      {R"({"n":-1e999})", "JSON invalide : nombre hors limites"},
      {"{\"a\":1}\0{\"b\":2}"s, "JSON invalide : caractère nul à l'octet 8"},
      {"\"a\0b\""s, "JSON invalide : caractère nul à l'octet 3"},
      {"{\"a\":tru}", "JSON invalide à l'octet 9"},
  };
  for (const auto& c : cas) {
    // The optional lets the result be built inside EXPECT_NO_THROW and still be read after it.
    std::optional<soriel::Resultat<Json>> r;
    EXPECT_NO_THROW(r.emplace(lire_json_exterieur(c.texte))) << c.texte;
    ASSERT_TRUE(r && !r->ok()) << c.texte;
    EXPECT_EQ(r->erreur(), c.erreur) << c.texte;
  }
  // 1e308 still fits in a double, so it shows the accepted side of the limit that 1e999 exceeds.
  EXPECT_EQ(lire_json_exterieur("1e308")->get<double>(), 1e308);
}
