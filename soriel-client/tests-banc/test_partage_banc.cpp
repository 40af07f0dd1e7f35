// A screen share through the real room client, against the bench's stand-in server, with the
// official LiveKit client as the other participant: what it receives is one layer of the shared
// window's picture.
#include <gtest/gtest.h>

#include <libyuv.h>

#include "ecran/partage.hpp"
#include "plateforme/capture/virtual_desktop.hpp"
#include "salle_essai.hpp"
#include "serveur_signal.hpp"

using namespace soriel;
using namespace std::chrono_literals;
namespace lk = plateforme::livekit;

namespace {

std::array<int, 3> yuv_de(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t argb[16] = {b, g, r, 255, b, g, r, 255, b, g, r, 255, b, g, r, 255};
  std::uint8_t y[4], u[1], v[1];
  libyuv::ARGBToI420(argb, 8, y, 2, u, 1, v, 1, 2, 2);
  return {y[0], u[0], v[0]};
}

// The start as a value the test runner can wait for (its results must be default-constructible).
plateforme::Tache<std::optional<Resultat<ecran::PartageEcran>>> demarrer(plateforme::Runtime& runtime, lk::Room& salle,
                                                                        std::uint64_t id) {
  co_return co_await ecran::demarrer_partage(runtime, salle, id, true);
}

}  // namespace

TEST(PartageBanc, LaFenetreArriveChezLAutreSurUneSeuleCouche) {
  plateforme::capture::VirtualDesktop bureau(800, 600, true);
  const auto tableau = bureau.open_window("Tableau", 230, 120, 20, 321, 241);
  const auto fermee = bureau.open_window("fermée", 10, 10, 10, 100, 100);
  bureau.close_window(fermee);

  plateforme::Runtime runtime{2, 8};
  essais::ServeurLiveKit serveur;
  essais::PairOfficiel officiel(serveur.url(), "officiel", "salle-partage");
  ASSERT_TRUE(officiel.attendre("pret", 30s)) << "le client officiel n'a pas rejoint";
  auto connexion = essais::executer(runtime, lk::connect(runtime.executeur(), serveur.url(),
                                                         essais::jeton("natif", "salle-partage")));
  auto& salle = *connexion.room;
  essais::Evenements evenements(runtime, std::move(connexion.events));

  // A window closed since it was listed: refused, nothing published.
  auto refus = *essais::executer(runtime, demarrer(runtime, salle, fermee));
  ASSERT_FALSE(refus);
  EXPECT_EQ(refus.erreur(), ecran::FENETRE_DISPARUE);

  auto partage = *essais::executer(runtime, demarrer(runtime, salle, tableau));
  ASSERT_TRUE(partage) << partage.erreur();
  const auto video = officiel.attendre(
      [](const essais::Json& j) { return j["evt"] == "video" && j["identite"] == "natif" && j["source"] == "ecran"; },
      30s);
  ASSERT_TRUE(video) << "le partage n'arrive pas chez l'autre participant";
  const auto attendu = yuv_de(230, 120, 20);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((*video)["quart"][k].get<int>(), attendu[k], 8) << (*video).dump();
  // The 4:3 window keeps its shape in the 16:9 share: borders left and right, never stretched.
  const auto noir = yuv_de(0, 0, 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((*video)["bord"][k].get<int>(), noir[k], 8) << (*video).dump();
  const auto au_banc = essais::piste_au_banc(serveur, "natif", "SCREEN_SHARE");
  ASSERT_FALSE(au_banc.is_null());
  EXPECT_FALSE(au_banc["simulcast"].get<bool>());

  essais::executer(runtime, ecran::arreter_partage(salle, std::move(*partage)));
  EXPECT_TRUE(officiel.attendre(
      [](const essais::Json& j) { return j["evt"] == "depubliee" && j["identite"] == "natif" && j["source"] == "ecran"; }));
  essais::executer(runtime, salle.close());
}
