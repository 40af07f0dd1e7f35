/*
 * Tests how a log filter text becomes a level for each target, first through lire_filtre and
 * niveau_pour alone, then through initialiser and the SPDLOG_LEVEL variable. A filter is a
 * comma-separated list in which a bare level is the default and target=level applies to that
 * target and those below it. The process-wide part runs in child processes that report their
 * levels on stderr.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "journal.hpp"

using namespace soriel::journal;
using spdlog::level::level_enum;

namespace {
// spdlog's view carries a length, so the string is built from pointer and size and does not rely
// on a terminating zero.
std::string nom_niveau(level_enum niveau) {
  const auto nom = spdlog::level::to_string_view(niveau);
  return {nom.data(), nom.size()};
}
}  // namespace

TEST(Journal, FiltreParDefautEtPrefixes) {
  const auto defaut = *lire_filtre(FILTRE_DEFAUT);
  EXPECT_EQ(niveau_pour(defaut, "soriel_client::salle"), level_enum::info);
  EXPECT_EQ(niveau_pour(defaut, "livekit"), level_enum::warn);
  EXPECT_EQ(niveau_pour(defaut, "livekit::signal"), level_enum::warn);
  EXPECT_EQ(niveau_pour(defaut, "livekitx"), level_enum::info);  // a prefix only on "::"
  EXPECT_EQ(niveau_pour(defaut, "libwebrtc"), level_enum::warn);

  // A named prefix overrides the bare level; soriel_client::media matches none here and falls back
  // to debug.
  const auto f = *lire_filtre("debug,soriel_client::salle=trace,livekit=off");
  EXPECT_EQ(niveau_pour(f, "soriel_client::salle"), level_enum::trace);
  EXPECT_EQ(niveau_pour(f, "soriel_client::salle::piste"), level_enum::trace);
  EXPECT_EQ(niveau_pour(f, "soriel_client::media"), level_enum::debug);
  EXPECT_EQ(niveau_pour(f, "livekit::rtc"), level_enum::off);
}

TEST(Journal, FiltresInvalides) {
  for (const char* invalide : {"", "bavard", "salle=beaucoup", "=info", ",,"})
    EXPECT_FALSE(lire_filtre(invalide)) << invalide;
  EXPECT_TRUE(lire_filtre("warn"));
  EXPECT_TRUE(lire_filtre("soriel_client=error"));
}

// The process-wide logging, installed in a child process each time so that no case sees
// another's: the filter reaches the LiveKit layer's targets, which are not the program's modules.
TEST(Journal, SpdlogLevelRegleAussiLesCiblesLiveKit) {
  // In this style the child runs the test binary afresh, so loggers created in the parent do not
  // reach it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* variable;  // nullptr: absent
    const char* niveaux;
  };
  for (const auto& c : {
           Cas{nullptr, "livekit=warning libwebrtc=warning soriel_client=info"},
           Cas{"debug,livekit=trace", "livekit=trace libwebrtc=debug soriel_client=debug"},
           Cas{"error", "livekit=error libwebrtc=error soriel_client=error"},
           Cas{"info,libwebrtc=debug", "livekit=info libwebrtc=debug soriel_client=info"},
           Cas{"bavard", "livekit=warning libwebrtc=warning soriel_client=info"},  // invalid: the default
       }) {
    // A failed initialiser exits with 1 and so fails the exit-code check. Otherwise the printed
    // list must match, and the brackets keep a longer list from matching by accident.
    EXPECT_EXIT(
        {
          if (c.variable)
            setenv("SPDLOG_LEVEL", c.variable, 1);
          else
            unsetenv("SPDLOG_LEVEL");
          if (!initialiser()) std::exit(1);
          std::string niveaux;
          for (const char* cible : {"livekit", "libwebrtc", "soriel_client"}) {
            const auto journal = spdlog::get(cible);
            niveaux += std::string(niveaux.empty() ? "" : " ") + cible + "=" +
                       (journal ? nom_niveau(journal->level()) : "absent");
          }
          std::fprintf(stderr, "[%s]\n", niveaux.c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("\\[") + c.niveaux + "\\]")
        << (c.variable ? c.variable : "(absente)");
  }
}
