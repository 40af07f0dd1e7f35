// The call's own controls through the command table, with the real room client in media test
// mode, against the bench's stand-in server, with the official LiveKit client as the other
// participant: what each control puts in the room is what the other sees, and what the server
// changes in the room reaches the page.
#include <gtest/gtest.h>

#include <future>

#include "banc.hpp"
#include "faux_programme.hpp"
#include "faux_salle.hpp"
#include "salle/rejoindre.hpp"

using namespace soriel;
using namespace std::chrono_literals;
using essais::Json;

namespace {

constexpr const char* SALLE = "salle-controles";

struct Programme : faux::Programme<faux::EmetteurEnregistreur> {
  Programme() : faux::Programme<faux::EmetteurEnregistreur>(2, 8) {
    auto d = salle::dependances_reelles(runtime);
    d.mode_test = [] { return true; };
    d.suivre = [](suivi::HandleSuivi) {};
    salle::enregistrer_commandes_salle(app, registre, std::move(d));
  }
  ~Programme() {
    appeler("quitter");
    runtime.arreter();
  }

  // Whether the page was sent this event with this payload (JSON text), waiting for it.
  bool a_recu(const std::string& evenement, const std::string& charge) {
    return faux::attendre_que(
        [&] {
          for (const auto& [e, c] : emetteur.copie())
            if (e == evenement && c == charge) return true;
          return false;
        },
        20s);
  }
  bool a_recu_sans_attendre(const std::string& evenement, const std::function<bool(const Json&)>& accepte) {
    for (const auto& [e, c] : emetteur.copie())
      if (e == evenement && accepte(Json::parse(c))) return true;
    return false;
  }
};

bool heure_en_ms(const Json& valeur) {
  if (!valeur.is_string()) return false;
  const auto t = valeur.get<std::string>();
  return t.size() == 13 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TEST(ControlesBanc, ReactionMainRoleEtEnregistrementAvecLeClientOfficiel) {
  essais::ServeurLiveKit serveur;
  essais::PairOfficiel officiel(serveur.url(), "officiel", SALLE);
  ASSERT_TRUE(officiel.attendre("pret", 30s)) << "le client officiel n'a pas rejoint";

  Programme p;
  const Json rejoindre = faux::arguments_rejoindre(
      {{"jeton", essais::jeton("natif", SALLE)}, {"url_livekit", serveur.url()}, {"identite", "natif"}, {"salle", SALLE}},
      true, "Natif");
  ASSERT_EQ(p.appeler("rejoindre", rejoindre, 30s).rfind(R"({"identite":"natif")", 0), 0u);

  // Our reaction reaches the other with our identity; it never comes back to us. The other's
  // answer is sent after ours arrived, so an echo of ours would have reached us before it.
  EXPECT_EQ(p.appeler("reagir", {{"emoji", "👍🎉"}}), "null");
  const auto recue = officiel.attendre([](const Json& j) { return j["evt"] == "donnees"; });
  ASSERT_TRUE(recue) << "la réaction n'arrive pas";
  EXPECT_EQ((*recue)["sujet"], "reaction");
  EXPECT_EQ((*recue)["texte"], "👍🎉");
  EXPECT_EQ((*recue)["de"], "natif");
  officiel.commander({{"cmd", "donnees"}, {"sujet", "reaction"}, {"texte", "👏"}});
  EXPECT_TRUE(p.a_recu("reaction", R"({"identite":"officiel","emoji":"👏"})"));
  EXPECT_FALSE(p.a_recu_sans_attendre("reaction", [](const Json& j) { return j["identite"] == "natif"; }));

  // Our hand is seen, and comes back to our page.
  EXPECT_EQ(p.appeler("lever_main", {{"levee", true}}), "true");
  const auto main = officiel.attendre([](const Json& j) {
    return j["evt"] == "attributs" && j["identite"] == "natif" && heure_en_ms(j["attributs"].value("main", Json()));
  });
  EXPECT_TRUE(main) << "la main levée n'est pas vue";
  EXPECT_TRUE(p.a_recu("ma_main", "true"));

  // The server names us co-organiser: the other sees it, and our next hand change leaves it in
  // place and tells our page our role.
  serveur.controle(SALLE, "attributs", {{"identite", "natif"}, {"attributs", {{"role", "cohote"}}}});
  EXPECT_TRUE(officiel.attendre([](const Json& j) {
    return j["evt"] == "attributs" && j["identite"] == "natif" && j["attributs"].value("role", "") == "cohote";
  }));
  ASSERT_TRUE(p.a_recu("mon_role", R"("cohote")"));
  p.emetteur.vider();
  EXPECT_EQ(p.appeler("lever_main", {{"levee", false}}), "false");
  EXPECT_TRUE(p.a_recu("mon_role", R"("cohote")"));
  EXPECT_TRUE(p.a_recu("ma_main", "false"));
  EXPECT_TRUE(officiel.attendre([](const Json& j) {
    return j["evt"] == "attributs" && j["identite"] == "natif" && j["attributs"].value("main", "") == "" &&
           j["attributs"].value("role", "") == "cohote";
  })) << "la main baissée n'est pas vue, ou le rôle n'a pas tenu";

  // A recording flag that is not a boolean: the room's own recording indicator decides.
  p.emetteur.vider();
  serveur.controle(SALLE, "metadonnees", {{"metadonnees", {{"enregistrement", "oui"}}}, {"enregistrement", true}});
  EXPECT_TRUE(p.a_recu("enregistrement", "true"));
  p.emetteur.vider();
  serveur.controle(SALLE, "enregistrement", {{"actif", false}});
  EXPECT_TRUE(p.a_recu("enregistrement", "false"));
}
