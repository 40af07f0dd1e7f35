// Joining a room on loopback, as a participant entering a conference does: connect (signalling, the
// subscriber connection up and its certificate checked), then publish the camera (three simulcast
// layers) and the microphone, until the server has accepted both and the publisher connection is
// negotiated; last, until the server receives our video. Against the bench's stand-in server, so
// the figures are the client's own work plus a loopback SFU, not a network's. Budget, printed as
// the label beside the time: connect and publish within 500 ms (soriel-client/bancs/README.md).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "banc.hpp"
#include "plateforme/livekit/room.hpp"
#include "serveur_signal.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;
using essais::executer;
using horloge = std::chrono::steady_clock;

namespace {

double ms(horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Packets the stand-in received on the participant's camera track (0 while none).
long long paquets_camera(const essais::ServeurLiveKit& serveur, const std::string& salle, const std::string& identite) {
  for (const auto& s : serveur.etat())
    if (s.value("nom", "") == salle)
      for (const auto& p : s["participants"])
        if (p.value("identite", "") == identite)
          for (const auto& t : p["pistes"])
            if (t.value("source", "") == "CAMERA") return t.value("paquetsRecus", 0LL);
  return 0;
}

void jonction(benchmark::State& etat) {
  plateforme::Runtime runtime{4, 4};
  essais::ServeurLiveKit serveur;
  double connexion = 0, publication = 0, media = 0;
  int n = 0;
  for (auto _ : etat) {
    const std::string salle = "banc-" + std::to_string(n++);
    auto camera = std::make_shared<VideoSource>(1280, 720);
    auto micro = std::make_shared<AudioSource>(48000, 1, 100);
    std::atomic<bool> arret{false};
    std::thread images([&] {
      VideoFrame f(1280, 720);
      for (int i = 0; !arret; ++i) {
        std::memset(f.data_y(), i & 0xff, static_cast<std::size_t>(f.stride_y() * f.height()));
        camera->capture_frame(f, i * 33'333);
        std::this_thread::sleep_for(33ms);
      }
    });
    const auto debut = horloge::now();
    Connection c;
    horloge::time_point connecte, publie;
    try {
      c = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("banc", salle)));
      connecte = horloge::now();
      executer(runtime, c.room->publish_track(LocalTrack::video("camera", camera), {.source = TrackSource::camera}));
      executer(runtime, c.room->publish_track(LocalTrack::audio("micro", micro), {.source = TrackSource::microphone}));
      publie = horloge::now();
    } catch (const std::exception& e) {
      arret = true;
      images.join();
      etat.SkipWithError(e.what());
      break;
    }
    while (paquets_camera(serveur, salle, "banc") == 0 && horloge::now() - publie < 10s) std::this_thread::sleep_for(2ms);
    const auto recu = horloge::now();
    etat.SetIterationTime(std::chrono::duration<double>(publie - debut).count());
    connexion += ms(connecte - debut);
    publication += ms(publie - connecte);
    media += ms(recu - debut);
    arret = true;
    images.join();
    executer(runtime, c.room->close());
  }
  etat.counters["connexion_ms"] = benchmark::Counter(connexion / n);
  etat.counters["publication_ms"] = benchmark::Counter(publication / n);
  etat.counters["jusqu_a_la_video_au_serveur_ms"] = benchmark::Counter(media / n);
  etat.SetLabel("budget ≤ 500 ms");
}
BENCHMARK(jonction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
