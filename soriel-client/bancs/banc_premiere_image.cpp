// The first picture of another participant on the page: from the subscription of the official
// client's camera to its first packet on the frame channel, through the room's event loop and the
// remote video task (the shell's channel to the page is measured by banc_canaux_images). Beside
// it, in the same run and on the same stand-in server, the official client's own subscription to
// its first decoded frame of the same camera. Budget: 200 ms.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "banc.hpp"
#include "faux_pont.hpp"
#include "salle/boucle.hpp"

using namespace std::chrono_literals;
using namespace soriel;
namespace lk = plateforme::livekit;
using horloge = std::chrono::steady_clock;

namespace {

double ms(horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes when the first packet reaches the page.
struct CanalChrono : pont::SortieCanal {
  std::promise<horloge::time_point> premier;
  std::atomic<bool> recu{false};
  bool envoyer(std::vector<std::uint8_t>) override {
    if (!recu.exchange(true)) premier.set_value(horloge::now());
    return true;
  }
};

struct Mesure {
  std::promise<horloge::time_point> abonnement;
  std::promise<std::shared_ptr<lk::Room>> salle;
};

// Joins as the program does and runs the room's events through its loop, noting when the
// sender's camera is subscribed.
plateforme::Tache<void> ecouter(std::string url, std::string jeton, std::shared_ptr<Mesure> mesure,
                                std::shared_ptr<CanalChrono> canal, faux::EmetteurMuet& emetteur) {
  auto executeur = co_await boost::asio::this_coro::executor;
  lk::Connection connexion;
  try {
    connexion = co_await lk::connect(executeur, url, jeton, {});
  } catch (const std::exception&) {
    mesure->salle.set_value(nullptr);
    co_return;
  }
  mesure->salle.set_value(connexion.room);
  salle::ContexteBoucle contexte{emetteur, connexion.room, pont::CanalImages(canal), nullptr,
                                 std::make_shared<std::atomic<bool>>(false), executeur};
  bool note = false;
  while (auto evenement = co_await connexion.events->next()) {
    if (const auto* e = std::get_if<lk::TrackSubscribed>(&*evenement);
        e && !note && e->publication.kind == lk::TrackKind::video) {
      note = true;
      mesure->abonnement.set_value(horloge::now());
    }
    if (!salle::traiter_evenement(contexte, *evenement)) break;
  }
  contexte.arret->store(true);
}

void premiere_image(benchmark::State& etat) {
  essais::ServeurLiveKit serveur;
  plateforme::Runtime runtime{4, 8};
  faux::EmetteurMuet emetteur;
  const std::string salle = "banc-premiere-image";
  essais::PairOfficiel envoyeur(serveur.url(), "envoyeur", salle);
  if (!envoyeur.attendre("pret", 30s)) {
    etat.SkipWithError("le client officiel n'a pas publié");
    return;
  }
  double notre = 0, connexion = 0, officiel = 0, officiel_connexion = 0;
  int n = 0;
  for (auto _ : etat) {
    const std::string suffixe = std::to_string(n);
    // The official client first, as the other participant's viewer.
    {
      essais::PairOfficiel observateur(serveur.url(), "observateur-" + suffixe, salle);
      const auto video = observateur.attendre(
          [](const essais::Json& j) { return j.value("evt", "") == "video" && j.value("identite", "") == "envoyeur"; },
          30s);
      if (!video || !video->contains("abonnement_ms")) {
        etat.SkipWithError("le client officiel n'a pas reçu d'image");
        break;
      }
      officiel += (*video)["abonnement_ms"].get<double>();
      officiel_connexion += (*video)["debut_ms"].get<double>();
      observateur.commander({{"cmd", "quitter"}});
    }
    auto mesure = std::make_shared<Mesure>();
    auto canal = std::make_shared<CanalChrono>();
    auto abonnement = mesure->abonnement.get_future();
    auto premier = canal->premier.get_future();
    auto salle_jointe = mesure->salle.get_future();
    const auto debut = horloge::now();
    boost::asio::co_spawn(runtime.executeur(),
                          ecouter(serveur.url(), essais::jeton("banc-" + suffixe, salle), mesure, canal, emetteur),
                          boost::asio::detached);
    const bool vue = premier.wait_for(30s) == std::future_status::ready &&
                     abonnement.wait_for(1s) == std::future_status::ready;
    if (salle_jointe.wait_for(30s) == std::future_status::ready) {
      if (auto s = salle_jointe.get()) {
        auto fermee = std::make_shared<std::promise<void>>();
        boost::asio::co_spawn(runtime.executeur(), s->close(), [fermee](std::exception_ptr) { fermee->set_value(); });
        fermee->get_future().wait_for(10s);
      }
    }
    if (!vue) {
      etat.SkipWithError("aucune image sur le canal");
      break;
    }
    const auto t_image = premier.get();
    const auto t_abonnement = abonnement.get();
    etat.SetIterationTime(std::chrono::duration<double>(t_image - t_abonnement).count());
    notre += ms(t_image - t_abonnement);
    connexion += ms(t_image - debut);
    ++n;
  }
  envoyeur.commander({{"cmd", "quitter"}});
  runtime.arreter();
  if (n == 0) return;
  etat.counters["abonnement_vers_page_ms"] = notre / n;
  etat.counters["jonction_vers_page_ms"] = connexion / n;
  etat.counters["officiel_abonnement_vers_image_ms"] = officiel / n;
  etat.counters["officiel_jonction_vers_image_ms"] = officiel_connexion / n;
  etat.SetLabel("budget ≤ 200 ms from subscription to the page");
}
BENCHMARK(premiere_image)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
