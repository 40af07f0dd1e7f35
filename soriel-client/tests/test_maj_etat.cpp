/*
 * Tests the update cycle of MisesAJour: a check asks the service for an offer, downloads it and
 * keeps it as ready, and installation with restart follows on request, or at once when the
 * environment says so. The service, the main thread and the event sink are fakes. State changes
 * arrive as events that hold the whole state as JSON, and the tests compare the exact sequence of
 * events and service calls. Environment variables choose the address and automatic installation,
 * so the fixture clears them around each test.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "maj/mises_a_jour.hpp"

using namespace soriel;
using namespace soriel::maj;

namespace {

// Checks run on the runtime while the test reads from its own thread, hence the lock.
struct Evenements : pont::Emetteur {
  std::mutex verrou;
  std::vector<std::string> recus;
  bool emettre(std::string_view nom, std::string charge) override {
    std::lock_guard g(verrou);
    recus.push_back(std::string(nom) + " " + charge);
    return true;
  }
  // Returns the events and empties the list, so the next comparison covers just what came after.
  std::vector<std::string> prendre() {
    std::lock_guard g(verrou);
    return std::exchange(recus, {});
  }
};

// Runs the posted work at once on the calling thread, so its effects are in place when poster
// returns.
struct Principal : plateforme::FilPrincipal {
  void poster(std::function<void()> f) override { f(); }
};

// Answers with results that a test sets beforehand, and logs each call with its arguments in
// appels. By default no update is offered.
struct FauxService : ServiceMaj {
  Resultat<std::optional<MajTrouvee>> offre = std::optional<MajTrouvee>{};
  Resultat<std::string> paquet = std::string("octets");
  Resultat<std::string> installation = std::string("/opt/orvel/courante/orvel-soriel");
  std::vector<std::string> appels;

  plateforme::Tache<Resultat<std::optional<MajTrouvee>>> verifier(std::string point) override {
    appels.push_back("verifier " + point);
    co_return offre;
  }
  plateforme::Tache<Resultat<std::string>> telecharger(MajTrouvee maj) override {
    appels.push_back("telecharger " + maj.version);
    co_return paquet;
  }
  Resultat<std::string> installer(const MajPrete& maj) override {
    appels.push_back("installer " + maj.version + " " + maj.paquet);
    return installation;
  }
  // Returns an error text, so the test process keeps running and the text can be followed up to
  // the caller.
  std::string redemarrer(const std::string& exe) override {
    appels.push_back("redemarrer " + exe);
    return "redémarrage impossible : essai";
  }
};

// Builds the line that Evenements records: the event name, a space and the state's JSON. Without a
// ready version the field is null, not an empty string.
std::string info(const char* etat, const char* prete = nullptr) {
  return std::string("maj {\"version_actuelle\":\"1.5.0\",\"etat\":\"") + etat + "\",\"version_prete\":" +
         (prete ? "\"" + std::string(prete) + "\"" : "null") + "}";
}

class EtatMajEssai : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ORVEL_SORIEL_MAJ_URL");
    ::unsetenv("ORVEL_SORIEL_MAJ_AUTO");
  }
  void TearDown() override { SetUp(); }

  // Runs one check to its end on the runtime.
  std::optional<std::string> verifier() {
    std::promise<std::optional<std::string>> p;
    // The lambda captures nothing, because a coroutine would go on using the closure after this
    // temporary is gone. Its reference parameters refer to objects that are still there while
    // get() waits for the value.
    runtime.lancer([](MisesAJour& m, std::promise<std::optional<std::string>>& p) -> plateforme::Tache<void> {
      p.set_value(co_await m.verifier_mise_a_jour());
    }(maj, p));
    return p.get_future().get();
  }

  plateforme::Runtime runtime{1, 1};
  EtatMaj etat;
  Evenements evenements;
  Principal principal;
  FauxService service;
  // Declared last because it takes references to the members above; it is also destroyed before
  // them.
  MisesAJour maj{etat, evenements, principal, service, "1.5.0", "https://maj.example.org/mises-a-jour/latest.json"};
};

}  // namespace

TEST_F(EtatMajEssai, AJour) {
  EXPECT_EQ(pont::ecrire(pont::serialiser_info_maj(maj.instantane())),
            R"({"version_actuelle":"1.5.0","etat":"","version_prete":null})");
  EXPECT_EQ(verifier(), std::nullopt);
  EXPECT_EQ(evenements.prendre(), (std::vector<std::string>{info("recherche"), info("a-jour")}));
  EXPECT_EQ(service.appels, std::vector<std::string>{"verifier https://maj.example.org/mises-a-jour/latest.json"});
}

TEST_F(EtatMajEssai, MiseAJourPretePuisPlusRienATelecharger) {
  service.offre = std::optional<MajTrouvee>{MajTrouvee{"1.6.0", "https://x/p.tar.gz", "sig"}};
  EXPECT_EQ(verifier(), std::nullopt);
  EXPECT_EQ(evenements.prendre(), (std::vector<std::string>{info("recherche"), info("telechargement"),
                                                             info("prete", "1.6.0")}));
  // With an update already waiting, a second check makes no service call, emits nothing and keeps
  // the ready version.
  service.appels.clear();
  EXPECT_EQ(verifier(), std::nullopt);
  EXPECT_TRUE(service.appels.empty());
  EXPECT_TRUE(evenements.prendre().empty());
  EXPECT_EQ(maj.instantane().version_prete, "1.6.0");
}

TEST_F(EtatMajEssai, EchecDuTelechargementDemandeOuHoraire) {
  service.offre = std::optional<MajTrouvee>{MajTrouvee{"1.6.0", "https://x/p.tar.gz", "sig"}};
  service.paquet = Erreur{"signature de la mise à jour invalide"};
  // Asked for: the error goes to the page, and the state says the check failed (never a check
  // that looks as if it were still running).
  EXPECT_EQ(verifier(), "signature de la mise à jour invalide");
  EXPECT_EQ(evenements.prendre(), (std::vector<std::string>{info("recherche"), info("telechargement"), info("erreur")}));
  EXPECT_EQ(maj.instantane().version_prete, std::nullopt);

  // The hourly task shows it the same way.
  maj.changer_etat("");
  // Drops the event caused by the reset just above. The reset matters too: with "erreur" left over
  // from the first check, the loop below would stop before the task had run.
  evenements.prendre();
  runtime.lancer(maj.tache());
  for (int i = 0; i < 1000 && maj.instantane().etat != "erreur"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(evenements.prendre(), (std::vector<std::string>{info("recherche"), info("telechargement"), info("erreur")}));
  // The task uses maj, service and evenements. The runtime is declared first and so destroyed
  // last, which is why it is stopped here while they still exist.
  runtime.arreter();
}

TEST_F(EtatMajEssai, AdresseDeLEnvironnement) {
  // An address that is refused must not reach the service: appels stays empty and the state
  // becomes "erreur".
  const struct {
    const char* valeur;
    std::optional<std::string> erreur;
  } cas[] = {
      {"https://127.0.0.1:8443/mises-a-jour/latest.json", std::nullopt},
      {"http://127.0.0.1:8080/mises-a-jour/latest.json",
       "point de mise à jour refusé : seule une adresse https est acceptée (http://127.0.0.1:8080/mises-a-jour/latest.json)"},
      {"pas une adresse", "ORVEL_SORIEL_MAJ_URL : caractère invalide dans l'adresse"},
      {"/mises-a-jour/latest.json", "ORVEL_SORIEL_MAJ_URL : adresse relative sans base"},
      {"https:///latest.json", "ORVEL_SORIEL_MAJ_URL : hôte vide"},
      {"", std::nullopt},  // empty reads as unset: the built-in endpoint
  };
  for (const auto& c : cas) {
    ::setenv("ORVEL_SORIEL_MAJ_URL", c.valeur, 1);
    service.appels.clear();
    EXPECT_EQ(verifier(), c.erreur) << c.valeur;
    if (!c.erreur) {
      const std::string attendu = *c.valeur ? c.valeur : "https://maj.example.org/mises-a-jour/latest.json";
      EXPECT_EQ(service.appels, std::vector<std::string>{"verifier " + attendu});
    } else {
      EXPECT_TRUE(service.appels.empty());
      EXPECT_EQ(maj.instantane().etat, "erreur");
    }
  }
}

TEST_F(EtatMajEssai, InstallationAutomatiqueSeulementSurUn) {
  service.offre = std::optional<MajTrouvee>{MajTrouvee{"1.6.0", "https://x/p.tar.gz", "sig"}};
  // Automatic installation needs the exact text 1. These near misses stop at "prete" after two
  // calls, the check and the download.
  for (const char* valeur : {"1 ", "true", "01"}) {
    ::setenv("ORVEL_SORIEL_MAJ_AUTO", valeur, 1);
    // A ready update left from the previous round would make the check return without calling the
    // service.
    etat.maj_prete.reset();
    service.appels.clear();
    EXPECT_EQ(verifier(), std::nullopt);
    EXPECT_EQ(maj.instantane().etat, "prete") << valeur;
    EXPECT_EQ(service.appels.size(), 2u);
  }
  ::setenv("ORVEL_SORIEL_MAJ_AUTO", "1", 1);
  etat.maj_prete.reset();
  service.appels.clear();
  EXPECT_EQ(verifier(), "redémarrage impossible : essai");
  EXPECT_EQ(service.appels, (std::vector<std::string>{"verifier https://maj.example.org/mises-a-jour/latest.json",
                                                       "telecharger 1.6.0", "installer 1.6.0 octets",
                                                       "redemarrer /opt/orvel/courante/orvel-soriel"}));
  // The slot is emptied even though the restart failed.
  EXPECT_FALSE(etat.maj_prete);
}

TEST_F(EtatMajEssai, InstallerSurDemande) {
  // With nothing ready this returns a message and emits no event; the single "erreur" event
  // checked below comes from the failed installation.
  EXPECT_EQ(maj.installer_maj(), "aucune mise à jour prête");
  etat.maj_prete = MajPrete{"1.6.0", "octets"};
  service.installation = Erreur{"paquet de mise à jour refusé : lien physique « b »"};
  EXPECT_EQ(maj.installer_maj(), "paquet de mise à jour refusé : lien physique « b »");
  // The slot is empty after a failed installation, and the state says so.
  EXPECT_EQ(evenements.prendre(), std::vector<std::string>{info("erreur")});
  EXPECT_EQ(maj.installer_maj(), "aucune mise à jour prête");

  // Set again because the failed installation used up the previous one.
  etat.maj_prete = MajPrete{"1.6.0", "octets"};
  service.installation = std::string("/opt/x/courante/orvel-soriel");
  service.appels.clear();
  EXPECT_EQ(maj.installer_maj(), "redémarrage impossible : essai");
  EXPECT_EQ(service.appels, (std::vector<std::string>{"installer 1.6.0 octets", "redemarrer /opt/x/courante/orvel-soriel"}));
}
