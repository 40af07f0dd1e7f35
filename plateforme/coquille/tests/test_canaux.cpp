// Frame channels through a real web view (needs a display): the page gets every message intact
// and in order whatever the sizes (buffers grow, shrink and are reused), also those kept for a
// handler set late; a page whose thread stalls never holds a sender up, gets the newest message of
// each source once it takes messages again and its channel carries on; a reload ends the channels
// of the page before. The page (page_canaux/essai.js) drives the steps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "plateforme/coquille/shell.hpp"

namespace pc = plateforme::coquille;
using Horloge = std::chrono::steady_clock;

pc::PageStore pages_essai_canaux();

namespace {

// Its number in the first 4 bytes (little-endian) when it is long enough, then a pattern.
std::vector<std::uint8_t> message(std::uint32_t numero, std::size_t taille) {
  std::vector<std::uint8_t> m(taille);
  for (std::size_t i = 0; i < taille; ++i) m[i] = static_cast<std::uint8_t>(numero * 131 + i * 7 + (i >> 8));
  if (taille >= 4) std::memcpy(m.data(), &numero, 4);
  return m;
}

std::uint32_t somme(const std::vector<std::uint8_t>& m) {
  std::uint32_t s = 0;
  for (auto o : m) s = s * 31 + o;
  return s;
}

using Recu = std::tuple<std::size_t, std::uint32_t, std::int64_t>;  // length, sum, number

struct Resultats {
  std::vector<std::pair<std::size_t, std::uint32_t>> envoyes, recus;
  int envois_refuses = 0;  // runs of sends where one was refused
  // The stalled page: what was sent while it was busy, and what it received from then on.
  std::map<std::int64_t, std::pair<std::size_t, std::uint32_t>> envoyes_lent;
  bool lent_tous_acceptes = false;
  double plus_longue_attente_s = -1;
  std::int64_t fin_rafale_ms = 0, fin_blocage_ms = 0;  // wall clock, as the page's Date.now()
  bool reprise_acceptee = false;
  std::vector<Recu> recus_lent;
  // Shared buffers of this process before the burst's sender, and once it had let go and its
  // pictures had reached the page.
  int tampons_avant_rafale = -1, tampons_apres_rafale = -1;
  bool refuse_apres_rechargement = false;
  std::string echec;
  bool fini = false;
};

// The channel buffers this process holds (each one a memfd).
int tampons_partages() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code erreur;
    const auto cible = std::filesystem::read_symlink(e.path(), erreur);
    if (!erreur && cible.string().starts_with("/memfd:coquille-canal")) ++n;
  }
  return n;
}

std::int64_t maintenant_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(Canaux, IntactsEnOrdreLePlusRecentApresUnBlocageEtFermesAuRechargement) {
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
        for (std::uint32_t k = 0; k < tailles.size(); ++k) {
          auto m = message(k, tailles[k]);
          {
            std::lock_guard g(verrou);
            r.envoyes.emplace_back(m.size(), somme(m));
          }
          // One key per message: none takes another's place, all must arrive.
          tous = premier->send(m, std::to_string(k)) && tous;
        }
        std::lock_guard g(verrou);
        r.envois_refuses += !tous;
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
      // Twenty pictures from two sources, "a" (even numbers) and "b" (odd), at once.
      constexpr std::uint32_t RAFALE = 20;
      r.tampons_avant_rafale = tampons_partages();
      // Held by the burst's thread only: it lets go of the channel once its burst is sent.
      auto lent = canal("canal");
      appel.reply->json(nlohmann::json{{"derniers", {RAFALE - 2, RAFALE - 1}}}.dump());
      fils.emplace_back([&, lent] {
        bool tous = true;
        double plus_longue = 0;
        for (std::uint32_t k = 0; k < RAFALE; ++k) {
          const auto m = message(k, 640 * 360 * 4 + k);
          const auto debut = Horloge::now();
          tous = lent->send(m, k % 2 ? "b" : "a") && tous;
          plus_longue = std::max(plus_longue, std::chrono::duration<double>(Horloge::now() - debut).count());
          std::lock_guard g(verrou);
          r.envoyes_lent[k] = {m.size(), somme(m)};
        }
        std::lock_guard g(verrou);
        r.lent_tous_acceptes = tous;
        r.plus_longue_attente_s = plus_longue;
        r.fin_rafale_ms = maintenant_ms();
      });
      return;
    }
    if (appel.command == "reprendre") {
      const auto id = args.at("canal").at("__canal__").get<std::uint64_t>();
      const auto fin = args.at("fin").get<std::int64_t>();
      auto reponse = appel.reply;
      // Off the main thread: the page's answers that free the buffers come through it.
      fils.emplace_back([&, id, fin, reponse] {
        int tampons = tampons_partages();
        for (int i = 0; i < 100 && tampons != r.tampons_avant_rafale; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          tampons = tampons_partages();
        }
        // A new sender on the channel the burst's sender left.
        const auto m = message(1000, 1000);
        const bool accepte = coquille.channel(id)->send(m, "a");
        std::lock_guard g(verrou);
        r.tampons_apres_rafale = tampons;
        r.envoyes_lent[1000] = {m.size(), somme(m)};
        r.reprise_acceptee = accepte;
        r.fin_blocage_ms = fin;
        reponse->json("null");
      });
      return;
    }
    if (appel.command == "recus_lent") {
      std::lock_guard g(verrou);
      for (const auto& e : args.at("recus"))
        r.recus_lent.emplace_back(e.at(0).get<std::size_t>(), e.at(1).get<std::uint32_t>(), e.at(2).get<std::int64_t>());
      return appel.reply->json("null");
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
  EXPECT_EQ(r.envois_refuses, 0);
  EXPECT_EQ(r.recus.size(), 2 * tailles.size());
  EXPECT_EQ(r.recus, r.envoyes);

  // The stalled page. Every send returned at once (the page was busy for 4 s), and the whole
  // burst left while the page was still busy, or the rest says nothing.
  EXPECT_TRUE(r.lent_tous_acceptes);
  EXPECT_LT(r.plus_longue_attente_s, 1.0);
  ASSERT_GT(r.fin_rafale_ms, 0);
  ASSERT_LT(r.fin_rafale_ms, r.fin_blocage_ms) << "the burst ended after the page was free again";
  // Every message it got is whole, each source's in order, the newest of each among them, and
  // the one a new sender sent after the stall came last: the channel lived on. The burst's sender
  // had let go meanwhile, and its buffers went once its pictures had reached the page.
  EXPECT_GE(r.tampons_avant_rafale, 0);
  EXPECT_EQ(r.tampons_apres_rafale, r.tampons_avant_rafale);
  ASSERT_FALSE(r.recus_lent.empty());
  std::map<std::string, std::int64_t> precedent{{"a", -1}, {"b", -1}};
  std::size_t de_la_rafale = 0;
  for (const auto& [longueur, s, numero] : r.recus_lent) {
    ASSERT_TRUE(r.envoyes_lent.contains(numero)) << numero;
    EXPECT_EQ(std::make_pair(longueur, s), r.envoyes_lent.at(numero)) << numero;
    auto& avant = precedent[numero % 2 ? "b" : "a"];
    EXPECT_GT(numero, avant);
    avant = numero;
    if (numero < 1000) ++de_la_rafale;
  }
  EXPECT_TRUE(r.reprise_acceptee);
  EXPECT_EQ(std::get<2>(r.recus_lent.back()), 1000);
  EXPECT_EQ(precedent["b"], 19);
  EXPECT_TRUE(std::any_of(r.recus_lent.begin(), r.recus_lent.end(), [](const Recu& m) { return std::get<2>(m) == 18; }));
  // The three on their way when the page stalled, and one waiting per source: the rest was dropped.
  EXPECT_LE(de_la_rafale, 5u);
  EXPECT_TRUE(r.refuse_apres_rechargement);
}
