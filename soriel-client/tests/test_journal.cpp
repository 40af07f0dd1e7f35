#include <gtest/gtest.h>

#include "journal.hpp"

using namespace soriel::journal;
using spdlog::level::level_enum;

TEST(Journal, FiltreParDefautEtPrefixes) {
  const auto defaut = *lire_filtre(FILTRE_DEFAUT);
  EXPECT_EQ(niveau_pour(defaut, "soriel_client::salle"), level_enum::info);
  EXPECT_EQ(niveau_pour(defaut, "livekit"), level_enum::warn);
  EXPECT_EQ(niveau_pour(defaut, "livekit::signal"), level_enum::warn);
  EXPECT_EQ(niveau_pour(defaut, "livekitx"), level_enum::info);  // a prefix only on "::"
  EXPECT_EQ(niveau_pour(defaut, "libwebrtc"), level_enum::warn);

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
