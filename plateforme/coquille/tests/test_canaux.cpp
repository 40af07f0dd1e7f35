// Frame channels through a real web view (needs a display): the page gets every message intact
// and in order whatever the sizes (buffers grow, shrink and are reused), a page that stops taking
// messages makes the sender fail within its bound, and a reload ends the channels of the page
// before. The page (page_canaux/essai.js) drives the steps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "plateforme/coquille/shell.hpp"

namespace pc = plateforme::coquille;
using Horloge = std::chrono::steady_clock;

pc::PageStore pages_essai_canaux();

namespace {

std::vector<std::uint8_t> message(std::size_t numero, std::size_t taille) {
  std::vector<std::uint8_t> m(taille);
  for (std::size_t i = 0; i < taille; ++i) m[i] = static_cast<std::uint8_t>(numero * 131 + i * 7 + (i >> 8));
  return m;
}

std::uint32_t somme(const std::vector<std::uint8_t>& m) {
  std::uint32_t s = 0;
  for (auto o : m) s = s * 31 + o;
  return s;
}

struct Resultats {
  std::vector<std::pair<std::size_t, std::uint32_t>> envoyes, recus;
  bool tous_envoyes = false;
  int acceptes_page_bloquee = -1;  // sends that returned true before the first refusal
  double refus_apres_s = -1;       // from the first waiting send to its refusal
  bool refuse_apres_rechargement = false;
  std::string echec;
  bool fini = false;
};

}  // namespace

TEST(Canaux, IntactsEnOrdreBornesEtFermesAuRechargement) {
  const std::vector<std::size_t> tailles = [] {
    std::vector<std::size_t> t{1, 100000, 921600, 10, 2000000, 3};
    t.insert(t.end(), 20, 921600);
    return t;
  }();

  pc::ShellOptions options;
  options.application_id = "org.orvelsoriel.EssaiCanaux";
  options.unique = false;
  options.scheme = "essai";
  options.bridge_global = "__ORVEL__";
  options.policy = "default-src 'self'; script-src 'self'";
  char modele[] = "/tmp/essai-canaux-XXXXXX";
  const char* dossier = mkdtemp(modele);
  ASSERT_NE(dossier, nullptr);
  options.data_directory = dossier;
  pc::Shell coquille(std::move(options), pages_essai_canaux());

  Resultats r;
  std::mutex verrou;
  std::shared_ptr<pc::ChannelSink> premier;
  std::vector<std::thread> fils;

  coquille.on_ready = [&] {
    std::string erreur;
    pc::WindowOptions fenetre;
    fenetre.title = "essai des canaux";
    if (!coquille.open_window(fenetre, &erreur)) {
      r.echec = "fenêtre : " + erreur;
      coquille.quit(1);
    }
  };
  coquille.on_call = [&](pc::BridgeCall appel) {
    const auto args = nlohmann::json::parse(std::get<std::string>(appel.payload));
    auto canal = [&](const char* nom) { return coquille.channel(args.at(nom).at("__canal__").get<std::uint64_t>()); };
    if (appel.command == "envoyer") {
      premier = canal("canal");
      auto reponse = appel.reply;
      fils.emplace_back([&, reponse] {
        bool tous = true;
        for (std::size_t k = 0; k < tailles.size(); ++k) {
          auto m = message(k, tailles[k]);
          {
            std::lock_guard g(verrou);
            r.envoyes.emplace_back(m.size(), somme(m));
          }
          tous = premier->send(m) && tous;
        }
        std::lock_guard g(verrou);
        r.tous_envoyes = tous;
        reponse->json(nlohmann::json{{"attendus", tailles.size()}}.dump());
      });
      return;
    }
    if (appel.command == "recus") {
      std::lock_guard g(verrou);
      for (const auto& e : args.at("recus")) r.recus.emplace_back(e.at(0).get<std::size_t>(), e.at(1).get<std::uint32_t>());
      return appel.reply->json("null");
    }
    if (appel.command == "bloquer") {
      auto lent = canal("canal");
      appel.reply->json("null");
      fils.emplace_back([&, lent] {
        const auto m = message(0, 640 * 360 * 4);
        int acceptes = 0;
        for (;;) {
          const auto debut = Horloge::now();
          if (!lent->send(m)) {
            std::lock_guard g(verrou);
            r.acceptes_page_bloquee = acceptes;
            r.refus_apres_s = std::chrono::duration<double>(Horloge::now() - debut).count();
            return;
          }
          if (++acceptes > 10) return;
        }
      });
      return;
    }
    if (appel.command == "apres_rechargement") {
      appel.reply->json("null");
      {
        std::lock_guard g(verrou);
        r.refuse_apres_rechargement = premier && !premier->send(message(0, 10));
        r.fini = true;
      }
      return coquille.quit(0);
    }
    if (appel.command == "echec") {
      r.echec = args.value("erreur", "?");
      return coquille.quit(1);
    }
    appel.reply->error("inconnue");
  };

  std::atomic<bool> termine{false};
  std::thread garde([&] {
    for (int i = 0; i < 600 && !termine; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!termine) {
      std::fprintf(stderr, "essai des canaux : délai dépassé\n");
      _exit(1);
    }
  });
  char nom[] = "test_canaux";
  char* argv[] = {nom, nullptr};
  coquille.run(1, argv);
  termine = true;
  garde.join();
  for (auto& f : fils) f.join();

  ASSERT_EQ(r.echec, "");
  ASSERT_TRUE(r.fini);
  EXPECT_TRUE(r.tous_envoyes);
  EXPECT_EQ(r.recus, r.envoyes);
  // The page stopped taking messages: the in-flight ones were accepted, the next one waited
  // for the time limit (2 s), then failed.
  EXPECT_EQ(r.acceptes_page_bloquee, 3);
  EXPECT_GT(r.refus_apres_s, 1.5);
  EXPECT_LT(r.refus_apres_s, 5.0);
  EXPECT_TRUE(r.refuse_apres_rechargement);
}
