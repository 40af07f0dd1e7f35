// Joining a conference as the page does it: `rejoindre` through the command table, in media test
// mode (test pattern and tone), until its answer; with its parts (connection, camera and
// microphone publications, the rest: lock, first announcements, session). Beside it, in the same
// run and on the same stand-in server, the official LiveKit client's own join (connection, then
// camera and microphone published). Budget: 500 ms, and no slower than the official client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include "banc.hpp"
#include "faux_programme.hpp"
#include "salle/rejoindre.hpp"

using namespace std::chrono_literals;
using namespace soriel;
namespace lk = plateforme::livekit;
using horloge = std::chrono::steady_clock;

namespace {

double ms(horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Time spent in each publication, the real room doing the work.
struct Chrono {
  // Written by the room's coroutine and read by the benchmark loop, which may be on different
  // threads, hence the atomics. Each holds only the latest publication of its kind.
  std::atomic<double> camera{0}, micro{0};
};
// Wraps the real room and forwards each call to it, so the program joins as usual while
// publish_track is timed on the way. A method added to the room's interface needs its forwarding
// line here too.
class SalleChronometree : public lk::Room {
 public:
  SalleChronometree(std::shared_ptr<lk::Room> salle, std::shared_ptr<Chrono> chrono)
      : salle_(std::move(salle)), chrono_(std::move(chrono)) {}
  lk::RoomInfo info() const override { return salle_->info(); }
  std::string local_identity() const override { return salle_->local_identity(); }
  std::string local_sid() const override { return salle_->local_sid(); }
  lk::Attributes local_attributes() const override { return salle_->local_attributes(); }
  std::vector<lk::ParticipantInfo> remote_participants() const override { return salle_->remote_participants(); }
  std::optional<lk::ParticipantInfo> remote_participant(const std::string& i) const override {
    return salle_->remote_participant(i);
  }
  float local_audio_level() const override { return salle_->local_audio_level(); }
  plateforme::Tache<lk::LocalTrackPublication> publish_track(std::shared_ptr<lk::LocalTrack> piste,
                                                             lk::TrackPublishOptions options) override {
    const auto debut = horloge::now();
    // The kind is read before the track is moved into the real room's call, since the pointer is
    // empty afterwards.
    const bool video = piste->kind() == lk::TrackKind::video;
    auto publication = co_await salle_->publish_track(std::move(piste), std::move(options));
    (video ? chrono_->camera : chrono_->micro) = ms(horloge::now() - debut);
    co_return publication;
  }
  // No timing is needed here, so the real room's task is handed back as it is, without a coroutine
  // around it.
  plateforme::Tache<void> unpublish_track(std::string sid) override { return salle_->unpublish_track(std::move(sid)); }
  plateforme::Tache<void> set_attributes(lk::Attributes a) override { return salle_->set_attributes(std::move(a)); }
  plateforme::Tache<void> publish_data(std::vector<std::uint8_t> p, lk::DataPublishOptions o) override {
    return salle_->publish_data(std::move(p), std::move(o));
  }
  plateforme::Tache<void> close() override { return salle_->close(); }

 private:
  std::shared_ptr<lk::Room> salle_;
  std::shared_ptr<Chrono> chrono_;
};

void rejoindre(benchmark::State& etat) {
  // The environment belongs to the whole process, so it is set before the server, the program and
  // the room's dependencies are built.
  setenv("ORVEL_SORIEL_MEDIA_TEST", "1", 1);
  unsetenv("ORVEL_SORIEL_ETAT");
  essais::ServeurLiveKit serveur;
  faux::Programme<> p(4, 8);
  auto chrono = std::make_shared<Chrono>();
  auto connexion = std::make_shared<std::atomic<double>>(0);
  auto d = salle::dependances_reelles(p.runtime);
  // The capture copies the real connect function before the assignment replaces it; calling
  // d.connecter from inside would call this lambda again. The coroutine reads its captures through
  // the stored function, which must therefore outlive the join.
  d.connecter = [reel = d.connecter, chrono, connexion](std::string url, std::string jeton,
                                                        lk::RoomOptions options) -> plateforme::Tache<lk::Connection> {
    const auto debut = horloge::now();
    auto c = co_await reel(std::move(url), std::move(jeton), options);
    *connexion = ms(horloge::now() - debut);
    // Wrapped once the connection time is taken. From here the program sees only the wrapper, so
    // its publications pass through the timed method.
    c.room = std::make_shared<SalleChronometree>(std::move(c.room), chrono);
    co_return c;
  };
  salle::enregistrer_commandes_salle(p.app, p.registre, std::move(d));

  double total = 0, t_connexion = 0, t_camera = 0, t_micro = 0, officiel = 0, officiel_connexion = 0;
  int n = 0;
  for (auto _ : etat) {
    const std::string salle = "banc-rejoindre-" + std::to_string(n);
    // The official client first, alone in its own room, as ours will be.
    {
      essais::PairOfficiel pair(serveur.url(), "officiel", salle + "-officiel");
      const auto pret = pair.attendre("pret", 30s);
      if (!pret || !pret->contains("jonction_ms")) {
        etat.SkipWithError("le client officiel n'a pas rejoint");
        break;
      }
      officiel += (*pret)["jonction_ms"].get<double>();
      officiel_connexion += (*pret)["connexion_ms"].get<double>();
      pair.commander({{"cmd", "quitter"}});
    }
    const auto args = faux::arguments_rejoindre(
        {{"jeton", essais::jeton("banc", salle)}, {"url_livekit", serveur.url()}, {"identite", "banc"}, {"salle", salle}},
        true, "Banc");
    // The clock starts after the token and arguments are made and stops before the answer is
    // examined, so only the command itself is counted.
    const auto debut = horloge::now();
    const auto r = p.invoquer("rejoindre", args, 30s);
    const auto duree = horloge::now() - debut;
    if (r.sorte() != pont::Reponse::Sorte::Json) {
      // The message carries the program's own error text. The library asks for an explicit break:
      // marking the run as skipped does not leave the loop.
      etat.SkipWithError(r.texte().c_str());
      break;
    }
    etat.SetIterationTime(std::chrono::duration<double>(duree).count());
    total += ms(duree);
    // The three parts are added up now because the next join overwrites them.
    t_connexion += *connexion;
    t_camera += chrono->camera;
    t_micro += chrono->micro;
    ++n;
    // Leaves the room outside the measured time, before the same program object joins the next
    // one.
    p.invoquer("quitter", pont::Json::object(), 30s);
  }
  p.runtime.arreter();
  // A failure in the first round leaves n at 0, and the averages below would divide by it.
  if (n == 0) return;
  etat.counters["rejoindre_ms"] = total / n;
  etat.counters["connexion_ms"] = t_connexion / n;
  etat.counters["camera_ms"] = t_camera / n;
  etat.counters["micro_ms"] = t_micro / n;
  // What the three timed parts do not explain. With a total of 400 ms, 150 for the connection, 120
  // for the camera and 50 for the microphone, 80 remain. The figure assumes that the parts follow
  // one another: time shared by two of them would be subtracted twice.
  etat.counters["reste_ms"] = (total - t_connexion - t_camera - t_micro) / n;
  etat.counters["officiel_jonction_ms"] = officiel / n;
  etat.counters["officiel_connexion_ms"] = officiel_connexion / n;
  etat.SetLabel("budget ≤ 500 ms, no slower than officiel_jonction_ms");
}
// Manual time reports only what SetIterationTime was given, which keeps the official client's join
// out of the main figure. Five iterations mean five pairs of fresh rooms.
BENCHMARK(rejoindre)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
