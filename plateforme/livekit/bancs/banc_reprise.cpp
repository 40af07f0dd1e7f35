// Getting back after a 5 s outage, per fault of the bench's stand-in: from the end of the outage
// until the room announced Reconnected and media flow both ways again (our camera at the server, each participant decoding the
// other's camera), and the reliable messages published during the outage against those the other
// participant received (none lost, none twice). Budget, printed as the label: back within 3 s.
#include <benchmark/benchmark.h>

#include <set>

#include "banc.hpp"
#include "salle_essai.hpp"
#include "serveur_signal.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;
using essais::executer;
using horloge = std::chrono::steady_clock;

namespace {

constexpr auto PANNE = 5s;
constexpr int MESSAGES = 5;

enum class Panne { signalisation, media, reprise_refusee };

double ms(horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void reprise(benchmark::State& etat, Panne panne) {
  plateforme::Runtime runtime{4, 4};
  essais::ServeurLiveKit serveur;
  double retour = 0;
  int envoyes = 0, recus = 0, doubles = 0, n = 0;
  for (auto _ : etat) {
    const std::string salle = "reprise-" + std::to_string(n++);
    try {
      essais::Participant natif(runtime, serveur, salle, "natif");
      essais::Participant temoin(runtime, serveur, salle, "temoin");
      if (!essais::images_recues(runtime, temoin, "natif") || !essais::images_recues(runtime, natif, "temoin"))
        throw std::runtime_error("pas de vidéo avant la panne");
      const auto debut = horloge::now();
      switch (panne) {
        case Panne::signalisation:
          serveur.controle(salle, "couper-signalisation", {{"identite", "natif"}, {"duree_ms", PANNE.count() * 1000}});
          break;
        case Panne::media:
          serveur.controle(salle, "couper-media", {{"identite", "natif"}, {"duree_ms", PANNE.count() * 1000}});
          break;
        case Panne::reprise_refusee:
          serveur.controle(salle, "refuser-reprise", {{"identite", "natif"}});
          serveur.controle(salle, "couper-signalisation", {{"identite", "natif"}, {"duree_ms", PANNE.count() * 1000}});
          break;
      }
      // Published while the room is away: each must arrive once.
      if (!natif.evenements.attendre<Reconnecting>({}, 10s)) throw std::runtime_error("pas de « Reconnecting »");
      for (int i = 0; i < MESSAGES; ++i)
        executer(runtime, natif.salle->publish_data(essais::octets("m" + std::to_string(i)), {.topic = "banc"}), 5s);
      const auto fin_panne = debut + PANNE;
      std::this_thread::sleep_until(fin_panne);
      // Back means announced back, with media in the session it got back to.
      if (!natif.evenements.attendre<Reconnected>({}, 30s)) throw std::runtime_error("pas de « Reconnected »");
      if (!essais::paquets_continuent(serveur, "natif", 1)) throw std::runtime_error("caméra absente au serveur");
      const auto au_serveur = horloge::now();
      if (!essais::images_recues(runtime, temoin, "natif")) throw std::runtime_error("caméra absente chez l'autre");
      const auto chez_l_autre = horloge::now();
      if (!essais::images_recues(runtime, natif, "temoin")) throw std::runtime_error("sa caméra absente chez nous");
      const auto chez_nous = horloge::now();
      const auto tous_les_sens = std::max({au_serveur, chez_l_autre, chez_nous});
      etat.SetIterationTime(std::chrono::duration<double>(tous_les_sens - fin_panne).count());
      retour += ms(tous_les_sens - fin_panne);
      const auto messages = essais::messages_recus(temoin, "banc", MESSAGES);
      envoyes += MESSAGES;
      std::set<std::string> uniques(messages.begin(), messages.end());
      recus += static_cast<int>(uniques.size());
      doubles += static_cast<int>(messages.size() - uniques.size());
      executer(runtime, natif.salle->close(), 10s);
      executer(runtime, temoin.salle->close(), 10s);
    } catch (const std::exception& e) {
      etat.SkipWithError(e.what());
      break;
    }
  }
  if (n == 0) return;
  etat.counters["retour_ms"] = benchmark::Counter(retour / n);
  etat.counters["messages_envoyes"] = benchmark::Counter(envoyes);
  etat.counters["messages_recus"] = benchmark::Counter(recus);
  etat.counters["messages_doubles"] = benchmark::Counter(doubles);
  etat.SetLabel("budget : retour <= 3000 ms, aucun message perdu ni double");
}

BENCHMARK_CAPTURE(reprise, coupure_signalisation, Panne::signalisation)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reprise, coupure_media, Panne::media)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reprise, reprise_refusee, Panne::reprise_refusee)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
