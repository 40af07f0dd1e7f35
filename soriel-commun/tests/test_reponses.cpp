/*
 * Tests the three reply readers with inline JSON, comparing the values read and, for several
 * refusals, the exact message. Readers taking a DOM receive the output of json::parse, while the
 * error reader gets raw text so that malformed bodies can be tried.
 */
#include <gtest/gtest.h>

#include "soriel_commun/reponses.hpp"

using namespace soriel::commun;
using nlohmann::json;

TEST(ReponseJeton, FormesAccepteesEtRefusees) {
  const ReponseJeton attendu{"j", "wss://lk", "id", "salle"};
  auto objet = lire_reponse_jeton(json::parse(R"({"jeton":"j","url_livekit":"wss://lk","identite":"id","salle":"salle","x":5})"));
  ASSERT_TRUE(objet.ok()) << objet.erreur();
  EXPECT_EQ(*objet, attendu);
  auto tableau = lire_reponse_jeton(json::parse(R"(["j","wss://lk","id","salle"])"));
  ASSERT_TRUE(tableau.ok());
  EXPECT_EQ(*tableau, attendu);

  struct Cas {
    const char* entree;
    const char* erreur;
  };
  // One row lacks both `jeton` and `salle`; the message names `jeton`, which comes first in the
  // reader's field order.
  for (const auto& c : std::vector<Cas>{
           {R"({"jeton":5,"url_livekit":"u","identite":"i","salle":"s"})", "invalid type: integer `5`, expected a string"},
           {R"({"jeton":"j","url_livekit":"u","identite":"i"})", "missing field `salle`"},
           {R"({"url_livekit":"u","identite":"i"})", "missing field `jeton`"},
           {R"(["a","b","c"])", "invalid length 3, expected struct ReponseJeton with 4 elements"},
           {R"(["a","b","c","d","e"])", "invalid length 5, expected fewer elements in array"},
           {R"("x")", "invalid type: string \"x\", expected struct ReponseJeton"},
           {R"(null)", "invalid type: null, expected struct ReponseJeton"},
       }) {
    auto r = lire_reponse_jeton(json::parse(c.entree));
    // ASSERT leaves the whole test here, because the next check needs an error to read.
    ASSERT_FALSE(r.ok()) << c.entree;
    EXPECT_EQ(r.erreur(), c.erreur) << c.entree;
  }
}

TEST(ReponseErreur, LectureDuCorps) {
  using namespace std::string_literals;
  struct Cas {
    // A std::string rather than a C string, so that the row with an embedded NUL keeps the bytes
    // after it.
    std::string corps;
    std::optional<std::string> erreur;
  };
  // Surrounding white space is allowed and a nested `erreur` of the wrong type is ignored, while
  // trailing text, a repeated key or a second array element makes the body fail.
  for (const auto& c : std::vector<Cas>{
           {R"({"erreur":"introuvable"})", "introuvable"},
           {" \n{\"code\":3,\"erreur\":\"x\",\"d\":{\"erreur\":1}} \n", "x"},
           {R"(["seul"])", "seul"},
           {R"({"erreur":"x"} zz)", std::nullopt},
           {R"({"erreur":5})", std::nullopt},
           {R"({"erreur":"a","erreur":"b"})", std::nullopt},
           {R"({"autre":"x"})", std::nullopt},
           {R"(["a","b"])", std::nullopt},
           {"<html>502</html>", std::nullopt},
           {"", std::nullopt},
           // The reader must not stop at a NUL as at the end, nor throw on a number past a double.
           {"{\"erreur\":\"x\"}\0zz"s, std::nullopt},
           {R"({"erreur":"x","n":1e999})", std::nullopt},
           {R"([1e999])", std::nullopt},
       }) {
    auto r = lire_reponse_erreur(c.corps);
    EXPECT_EQ(r.ok(), c.erreur.has_value()) << c.corps;
    // The second condition avoids dereferencing an empty optional once the check above has failed.
    if (r.ok() && c.erreur) EXPECT_EQ(r->erreur, *c.erreur);
  }
  // The table compares only success and value, so this message gets its own check.
  EXPECT_EQ(lire_reponse_erreur(R"({"erreur":"a","erreur":"b"})").erreur(), "duplicate field `erreur`");
}

TEST(ReponseEntrer, AttenteEtAdmission) {
  auto attente = lire_reponse_entrer(json::parse(
      R"({"jeton_participant":"p","identite":"id","hote":false,"titre":null,"statut":"attente"})"));
  ASSERT_TRUE(attente.ok()) << attente.erreur();
  // The absent `livekit` and the null `titre` both end up as empty optionals.
  EXPECT_FALSE(attente->livekit);
  EXPECT_FALSE(attente->titre);

  auto admis = lire_reponse_entrer(json::parse(
      R"({"jeton_participant":"p","identite":"id","hote":true,"titre":"Point","statut":"admis",
          "livekit":{"jeton":"j","url_livekit":"u","identite":"id","salle":"s"}})"));
  ASSERT_TRUE(admis.ok()) << admis.erreur();
  EXPECT_EQ(admis->livekit->salle, "s");
  EXPECT_EQ(admis->titre, "Point");

  EXPECT_FALSE(lire_reponse_entrer(json::parse(R"({"identite":"id","hote":true,"statut":"admis"})")).ok());
  // The required outer fields are complete, so the refusal comes from the nested token, whose
  // `jeton` is a number.
  EXPECT_FALSE(lire_reponse_entrer(json::parse(
      R"({"jeton_participant":"p","identite":"id","hote":true,"statut":"admis","livekit":{"jeton":1}})")).ok());
}
