/*
 * Checks how environment variables become the initial configuration, how the media test mode and
 * camera indexes are read, and how the session token leaves the environment. The fixture clears
 * its variables around each test, so a value set in the developer's shell cannot change a result.
 * The configuration is compared after serialisation to JSON, the form that shows defaults, nulls
 * and refused values. The token tests call retenir_jeton_session in a child process and judge it
 * by its exit code or its output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "environnement.hpp"
#include "version.hpp"

namespace {

// A variable the configuration reads but this list lacks would let one test, or the calling shell,
// affect the next. The session token is left out: its own tests set and remove it.
const char* const VARIABLES[] = {
    "ORVEL_SORIEL_SERVEUR",       "ORVEL_SORIEL_CODE",         "ORVEL_SORIEL_NOM",
    "ORVEL_SORIEL_AUTO",          "ORVEL_SORIEL_TEST_ADMETTRE", "ORVEL_SORIEL_TEST_CLIC_MAJ",
    "ORVEL_SORIEL_TEST_ECRAN",    "ORVEL_SORIEL_TEST_MAIN",    "ORVEL_SORIEL_TEST_MESSAGE",
    "ORVEL_SORIEL_TEST_PANNEAU",  "ORVEL_SORIEL_TEST_REACTION", "ORVEL_SORIEL_TEST_MODERER",
    "ORVEL_SORIEL_TEST_FOND",     "ORVEL_SORIEL_TEST_LOT14",   "ORVEL_SORIEL_MEDIA_TEST"};

class Environnement : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : VARIABLES) unsetenv(v);
  }
  // Leaves the variables unset; values present before the run are not put back.
  void TearDown() override { SetUp(); }
  static std::string config() { return soriel::pont::ecrire(soriel::vers_json(soriel::config_initiale())); }
};

}  // namespace

TEST_F(Environnement, ConfigInitialeSansVariable) {
  // The whole text is compared, so a new field, another key order or a version change makes this
  // fail and must be copied here.
  EXPECT_EQ(config(), std::string(R"({"serveur":")") + soriel::SERVEUR_DEFAUT +
                          R"(","code":"","nom":"","rejoindre_auto":false,"version":"1.5.0","test":{"admettre":false,)"
                          R"("clic_maj":false,"ecran":false,"fond":null,"lot14":null,"main":false,"message":null,)"
                          R"("moderer":null,"panneau":null,"reaction":null,"session":null}})");
}

TEST_F(Environnement, TableDesVariables) {
  struct Cas {
    const char* variable;
    std::string valeur;
    const char* chemin;  // JSON pointer into ConfigInitiale
    soriel::pont::Json attendu;
  };
  const std::string defaut = soriel::SERVEUR_DEFAUT;
  // A switch is on for exactly "1": "true", "01" and "1 " leave it off. An empty text gives null
  // for a test option and the default for the server, while a lone space is kept. Bytes that are
  // not valid UTF-8 give an empty text.
  for (const auto& c : std::vector<Cas>{
           {"ORVEL_SORIEL_AUTO", "1", "/rejoindre_auto", true},
           {"ORVEL_SORIEL_AUTO", "true", "/rejoindre_auto", false},
           {"ORVEL_SORIEL_AUTO", "1 ", "/rejoindre_auto", false},
           {"ORVEL_SORIEL_TEST_ADMETTRE", "01", "/test/admettre", false},
           {"ORVEL_SORIEL_TEST_ADMETTRE", "1", "/test/admettre", true},
           {"ORVEL_SORIEL_TEST_ECRAN", "yes", "/test/ecran", false},
           {"ORVEL_SORIEL_TEST_MESSAGE", " ", "/test/message", " "},
           {"ORVEL_SORIEL_TEST_FOND", "flou", "/test/fond", "flou"},
           {"ORVEL_SORIEL_TEST_LOT14", "", "/test/lot14", nullptr},
           {"ORVEL_SORIEL_SERVEUR", "", "/serveur", defaut},
           {"ORVEL_SORIEL_SERVEUR", "http://127.0.0.1:8080", "/serveur", "http://127.0.0.1:8080"},
           {"ORVEL_SORIEL_CODE", "ab\xff", "/code", ""},
           {"ORVEL_SORIEL_NOM", "Poste 2 — salle B", "/nom", "Poste 2 — salle B"},
           {"ORVEL_SORIEL_NOM", "\xed\xa0\x80", "/nom", ""},  // a lone surrogate is not UTF-8
       }) {
    // Removes the variable of the previous row, so each row is tested alone.
    SetUp();
    setenv(c.variable, c.valeur.c_str(), 1);
    auto config = soriel::pont::Json::parse(this->config());
    EXPECT_EQ(config.at(soriel::pont::Json::json_pointer(c.chemin)), c.attendu)
        << c.variable << "=" << c.valeur;
  }
}

TEST_F(Environnement, ModeTestMediaEtIndicesCamera) {
  EXPECT_FALSE(soriel::mode_test_media());
  setenv("ORVEL_SORIEL_MEDIA_TEST", "1", 1);
  EXPECT_TRUE(soriel::mode_test_media());
  setenv("ORVEL_SORIEL_MEDIA_TEST", "true", 1);
  EXPECT_FALSE(soriel::mode_test_media());

  EXPECT_EQ(soriel::indice_camera_en_texte(0u), "0");
  // The largest 32-bit unsigned value: a signed conversion on the way would print -1.
  EXPECT_EQ(soriel::indice_camera_en_texte(4294967295u), "4294967295");
  EXPECT_EQ(soriel::indice_camera_en_texte(std::string("/dev/video2")), "/dev/video2");
  EXPECT_EQ(soriel::indice_camera_en_texte(std::string()), "");
}

// The kept token lives as long as the process: it is taken in a child process, so the tests after
// this one still start without it.
TEST(JetonSession, LuUneFoisPuisRetireDeLEnvironnement) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ORVEL_SORIEL_JETON_SESSION", "secret-de-session", 1);
        soriel::retenir_jeton_session();
        const bool retire = std::getenv("ORVEL_SORIEL_JETON_SESSION") == nullptr;
        const auto config = soriel::pont::Json::parse(soriel::pont::ecrire(soriel::vers_json(soriel::config_initiale())));
        std::fprintf(stderr, "[retire=%d session=%s]\n", retire, config["test"]["session"].dump().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), R"(\[retire=1 session="secret-de-session"\])");
}

// Other processes of the user read the environment the program started with from the kernel
// (/proc/<pid>/environ, ps eww): the token must be gone from there too, not only from getenv.
TEST(JetonSession, EffaceDuBlocQueMontreLeNoyau) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child is a fresh program given this environment
  const char* const secret = "jeton-visible-par-ps";
  // The re-executed child runs this test from the top and already has the variable. Setting it
  // again there could move the value to new memory, away from the start block that the kernel
  // shows.
  if (!std::getenv("ORVEL_SORIEL_JETON_SESSION")) setenv("ORVEL_SORIEL_JETON_SESSION", secret, 1);
  auto environnement_noyau = [] {
    std::ifstream f("/proc/self/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EXIT(
      {
        const bool avant = environnement_noyau().find(secret) != std::string::npos;
        soriel::retenir_jeton_session();
        const bool apres = environnement_noyau().find(secret) != std::string::npos;
        std::_Exit(avant && !apres ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent still holds the variable; later tests and their children would inherit it.
  unsetenv("ORVEL_SORIEL_JETON_SESSION");
}
