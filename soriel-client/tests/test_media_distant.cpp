/*
 * Checks what becomes of the sound and images received from other participants: levels emitted to
 * the interface, images sent at a limited rate through the page's channel, statistics written to
 * the log, and the event loop that starts these tasks. The tasks are coroutines on a real
 * multi-threaded runtime, while most tests control time through a clock moved by hand. A test sets
 * the time, delivers one frame and waits until the shared counters show it was taken before moving
 * on. A task must have opened its stream before the first delivery, or that frame is lost. On
 * teardown, whatever still waits is released and each task the fixture launched must have ended.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "attente.hpp"
#include "faux_salle.hpp"
#include "journal_capture.hpp"
#include "media/paquet_image.hpp"
#include "media/sources_test.hpp"
#include "salle/boucle.hpp"
#include "salle/media_distant.hpp"

using namespace std::chrono_literals;
using namespace soriel;
namespace lk = plateforme::livekit;

namespace {

// Time moves only when the test says so. A sleep lasts until the test ends, or, once `instantane`,
// moves the time by its length and returns at once.
struct HorlogeEssai {
  // Atomic because the test's thread sets the time while tasks read it, or advance it, on the
  // runtime's threads.
  std::atomic<std::int64_t> ms{0};
  // Counts clock reads; tests use it as the sign that a task has opened its stream, and reset it
  // before starting another.
  std::atomic<int> lectures{0};
  std::atomic<int> sommeils{0};
  std::atomic<bool> instantane{false};
  std::function<void()> au_sommeil;  // runs before each instant sleep returns
  // Holds the sleeps that are not instant; TearDown opens it.
  faux::Porte fin_du_test;
  // The returned functions keep a pointer to this object, so it must outlive each task that uses
  // them.
  salle::Horloge horloge() {
    return {[this] {
              ++lectures;
              return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
            },
            [this](std::chrono::milliseconds d) -> plateforme::Tache<void> {
              if (!instantane) co_await fin_du_test.passer();
              // Time and count move before the hook runs, so au_sommeil sees the current sleep
              // already counted.
              ms += d.count();
              ++sommeils;
              if (au_sommeil) au_sommeil();
            }};
  }
};

// The page's frame channel, as it received the packets; `pendant` runs inside each send.
struct CanalEnregistreur : pont::SortieCanal {
  // Guards paquets only: sends come from a runtime thread while the test reads copies.
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> paquets;
  // Once set, sends return false and record nothing, as with a page that has closed its channel.
  std::atomic<bool> ferme{false};
  std::function<void()> pendant;
  bool envoyer(std::vector<std::uint8_t> paquet) override {
    // Runs outside the lock and before the closed check, so a test can move the clock here as if
    // the send itself took that long.
    if (pendant) pendant();
    if (ferme) return false;
    std::lock_guard g(m);
    paquets.push_back(std::move(paquet));
    return true;
  }
  std::vector<std::vector<std::uint8_t>> copie() {
    std::lock_guard g(m);
    return paquets;
  }
};

// A frame of n samples, half at +a and half at -a.
lk::AudioFrame trame_carree(std::int16_t a, std::size_t n = 480) {
  lk::AudioFrame t;
  // Each sample has magnitude a, so the frame's root mean square is exactly a, which makes
  // expected levels easy to work out. The cast is needed because -a is computed as an int.
  for (std::size_t i = 0; i < n; ++i) t.samples.push_back(i % 2 ? a : static_cast<std::int16_t>(-a));
  return t;
}

std::pair<int, int> taille(const std::vector<std::uint8_t>& p) {
  // Byte 1 is the length of a variable part that starts at byte 2; width and height follow it, 16
  // bits each, low byte first. With a length of 1, the width is in bytes 3 and 4, and 640 reads as
  // 0x80, 0x02. The packet must reach that far, since nothing is checked here.
  const std::size_t n = 2 + p[1];
  return {p[n] | (p[n + 1] << 8), p[n + 2] | (p[n + 3] << 8)};
}

class MediaDistant : public ::testing::Test {
 public:
  void TearDown() override {
    // The order matters: the stop flag is set first, so that a task woken by the gate finds it and
    // does not start another cycle. Ending the tracks releases tasks waiting for a frame. The
    // runtime stops only after the launched tasks are done, because they use this fixture's
    // members.
    arret->store(true);
    horloge.fin_du_test.ouvrir();
    piste_video->end();
    piste_audio->end();
    EXPECT_TRUE(faux::attendre_que([&] { return taches_finies == taches_lancees; }));
    runtime.arreter();
  }

  // Takes the members as they are at the call, so a test that replaces suivi must do so before
  // building the context.
  salle::ContexteMedia contexte() { return {emetteur, pont::CanalImages(canal), suivi, arret, horloge.horloge()}; }

  // Runs a task; the test then knows when it has ended, and that it threw nothing.
  void lancer(plateforme::Tache<void> tache) {
    // Counted before the task is spawned; otherwise finie() could be true while a task was just
    // starting.
    ++taches_lancees;
    boost::asio::co_spawn(runtime.executeur(), std::move(tache), [this](std::exception_ptr e) {
      if (e) ADD_FAILURE() << "la tâche a levé une exception";
      // Counted after an exception too, so the test fails with the message above instead of
      // waiting for a task that is already gone.
      ++taches_finies;
    });
  }
  bool finie() { return taches_finies == taches_lancees; }
  // The task has opened its stream once it has first read the clock.
  void attendre_ouverture() { ASSERT_TRUE(faux::attendre_que([&] { return horloge.lectures > 0; })); }

  std::uint64_t images(const std::string& source) {
    const auto e = suivi->copie();
    const auto i = e.video.find(source);
    // A source without any frame yet has no entry, which counts as 0.
    return i == e.video.end() ? 0 : i->second.images;
  }
  std::uint64_t trames(const std::string& source) {
    const auto e = suivi->copie();
    const auto i = e.audio.find(source);
    return i == e.audio.end() ? 0 : i->second.trames;
  }
  // One frame at `t` ms, handed over once the task has taken the one before.
  void video_a(std::int64_t t, const lk::VideoFrame& image, const std::string& source = "b") {
    // Read before the delivery, so the wait below is for this frame alone. The time is also set
    // first, since the task reads the clock when it takes the frame. The count goes up before the
    // image is sent, so this wait does not prove that a packet has left.
    const auto avant = images(source);
    horloge.ms = t;
    piste_video->deliver(image);
    ASSERT_TRUE(faux::attendre_que([&] { return images(source) == avant + 1; })) << "image à " << t << " ms";
  }
  void audio_a(std::int64_t t, const lk::AudioFrame& trame) {
    const auto avant = trames("b");
    horloge.ms = t;
    piste_audio->deliver(trame);
    ASSERT_TRUE(faux::attendre_que([&] { return trames("b") == avant + 1; })) << "trame à " << t << " ms";
  }
  std::vector<float> niveaux() {
    std::vector<float> n;
    // Keeps the levels in the order they were emitted and skips other events.
    for (const auto& [evenement, charge] : emetteur.copie())
      if (evenement == "niveau") n.push_back(pont::Json::parse(charge).at("niveau").get<float>());
    return n;
  }

  // Declared first and so destroyed last: a task still running at that point would touch members
  // already gone, which is why TearDown waits for them.
  plateforme::Runtime runtime{2, 1};
  HorlogeEssai horloge;
  faux::EmetteurEnregistreur emetteur;
  std::shared_ptr<CanalEnregistreur> canal = std::make_shared<CanalEnregistreur>();
  suivi::HandleSuivi suivi = std::make_shared<suivi::SuiviConference>("id-moi", "salle", true);
  salle::Arret arret = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<lk::RemoteTrack> piste_video = std::make_shared<lk::RemoteTrack>(lk::TrackKind::video, "TR_v");
  std::shared_ptr<lk::RemoteTrack> piste_audio = std::make_shared<lk::RemoteTrack>(lk::TrackKind::audio, "TR_a");
  std::atomic<int> taches_lancees{0};
  std::atomic<int> taches_finies{0};
};

}  // namespace

TEST(NiveauTrame, RacineDeLaMoyenneDesCarres) {
  float phase = 0;
  std::array<std::int16_t, media::ECHANTILLONS_BIP> bip{};
  // The phase carries over between calls, so the third frame continues the wave; only that last
  // frame is kept.
  for (std::uint64_t n = 0; n < 3; ++n) bip = media::trame_bip(n, 440.0f, phase);  // inside the tone's sounding part
  struct Cas {
    const char* nom;
    std::vector<std::int16_t> echantillons;
    float attendu;
    float tolerance;
  };
  // The full-scale case fixes the divisor: 32767/32767 is 1, whereas 32767/32768 would be off by
  // about 3e-5, well beyond the 1e-6 allowed. Half scale then gives 16384/32767, about 0.500015,
  // hence its wider tolerance. An empty frame must give 0, not the result of dividing by its zero
  // samples.
  const Cas cas[] = {
      {"silence", std::vector<std::int16_t>(480, 0), 0.0f, 0.0f},
      {"carré pleine échelle", trame_carree(32767).samples, 1.0f, 1e-6f},
      {"carré à mi-échelle", trame_carree(16384).samples, 0.5f, 1e-4f},
      {"bip de test", {bip.begin(), bip.end()}, 0.1295f, 0.003f},
      {"trame vide", {}, 0.0f, 0.0f},
  };
  for (const auto& c : cas) EXPECT_NEAR(salle::niveau_trame(c.echantillons), c.attendu, c.tolerance) << c.nom;
}

TEST(CompteursVideoDistante, LeMaximumNeRedescendJamais) {
  salle::CompteursVideoDistante c;
  std::vector<std::thread> fils;
  for (int f = 0; f < 4; ++f)
    fils.emplace_back([&c, f] {
      // 7 and 4999 share no factor, so each thread goes through each value from 0 to 4998, rising
      // and falling. A plain store, or a separate compare and store, could let a smaller value
      // overwrite 4998.
      for (std::uint64_t v = 0; v < 5000; ++v) c.relever_envoi_max((v * 7 + f) % 4999);
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(c.envoi_max_ms.load(), 4998u);
  c.relever_envoi_max(3);
  EXPECT_EQ(c.envoi_max_ms.load(), 4998u);
}

// Frames every 10 ms: every one counted, the loudest of each 100 ms sent, nothing between.
TEST_F(MediaDistant, NiveauxParIntervalleDe100ms) {
  struct Cas {
    const char* nom;
    std::vector<std::pair<std::int64_t, std::int16_t>> trames;  // time, square-wave amplitude
    std::vector<float> attendus;
  };
  std::vector<std::pair<std::int64_t, std::int16_t>> silence, cretes;
  // 26 frames, up to 250 ms: levels are due at 100 and 200, and the last 50 ms produce none.
  for (std::int64_t t = 0; t <= 250; t += 10) silence.push_back({t, 0});
  // A loud frame at 30 ms and another at 150 ms, one in each interval: 16384 gives 0.5 and 8192
  // gives 0.25, far above the background of 100, about 0.003.
  for (std::int64_t t = 0; t <= 200; t += 10) cretes.push_back({t, t == 30 ? 16384 : t == 150 ? 8192 : 100});
  // In the last case the interval runs from the opening of the stream at 0, not from the first
  // sound at 99: the frame at 100 triggers the emission, and the louder one before it sets the
  // value.
  const Cas cas[] = {
      {"silence: 0 toutes les 100 ms", silence, {0.0f, 0.0f}},
      {"la crête de chaque intervalle", cretes, {0.5f, 0.25f}},
      // 50 comes after 100: not yet passed, but its level counts toward the next interval.
      {"horloge qui recule", {{0, 0}, {100, 0}, {50, 32767}, {160, 0}, {200, 0}}, {0.0f, 1.0f}},
      {"première émission au premier son 100 ms après le début", {{99, 32767}, {100, 0}}, {1.0f}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    emetteur.vider();
    horloge.ms = 0;
    // Fresh state for each case: the previous track has ended, the counters must start from 0, and
    // attendre_ouverture must wait for this case's task. All of it comes before contexte(), which
    // picks up suivi.
    horloge.lectures = 0;
    piste_audio = std::make_shared<lk::RemoteTrack>(lk::TrackKind::audio, "TR_a");
    suivi = std::make_shared<suivi::SuiviConference>("id-moi", "salle", true);
    lancer(salle::niveau_audio_distant(contexte(), "b", piste_audio));
    attendre_ouverture();
    for (const auto& [t, a] : c.trames) audio_a(t, trame_carree(a));
    piste_audio->end();
    // Once the task has ended no further level can arrive, so the exact number can be checked.
    ASSERT_TRUE(faux::attendre_que([&] { return finie(); }));
    const auto recus = niveaux();
    ASSERT_EQ(recus.size(), c.attendus.size());
    for (std::size_t i = 0; i < recus.size(); ++i) EXPECT_NEAR(recus[i], c.attendus[i], 1e-3f) << i;
    for (const auto& [evenement, charge] : emetteur.copie()) EXPECT_NE(charge.find(R"("identite":"b")"), std::string::npos);
    EXPECT_EQ(trames("b"), c.trames.size());
  }
}

// The rate limit, the packets' size and source, and frames without pixels.
TEST_F(MediaDistant, ImagesAuPlusToutesLes30ms) {
  struct Image {
    std::int64_t t;
    int largeur, hauteur;
  };
  struct Cas {
    const char* nom;
    std::vector<Image> images;
    std::vector<std::pair<int, int>> paquets;  // sizes of the packets sent, in order
    std::uint64_t vers_ui;
  };
  std::vector<Image> toutes_10ms;
  // 30 images from 0 to 290 ms; those at 0, 30, 60 and so on to 270 pass, which makes the 10
  // packets expected.
  for (std::int64_t t = 0; t < 300; t += 10) toutes_10ms.push_back({t, 1280, 720});
  // The limit counts from the last image that passed: after 30, the one at 59 is 29 ms later and
  // dropped, the one at 60 is sent. 1280x720 leaves as 640x360, while 640x480 keeps its size.
  // vers_ui counts images that passed the limit, even one without pixels that produces no packet,
  // hence 2 for a single packet in the last case.
  const Cas cas[] = {
      {"une image toutes les 10 ms", toutes_10ms, std::vector<std::pair<int, int>>(10, {640, 360}), 10},
      {"30 ms tout juste suffisent", {{0, 320, 240}, {30, 320, 240}, {59, 320, 240}, {60, 320, 240}},
       {{320, 240}, {320, 240}, {320, 240}}, 3},
      {"horloge qui recule", {{100, 320, 240}, {140, 320, 240}, {120, 320, 240}}, {{320, 240}, {320, 240}}, 2},
      {"la première passe aussitôt", {{0, 640, 480}}, {{640, 480}}, 1},
      {"image sans pixels: comptée, pas envoyée", {{0, 0, 0}, {40, 320, 240}}, {{320, 240}}, 2},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    horloge.ms = c.images.front().t;
    horloge.lectures = 0;
    // Cleared without the lock, which works because the previous case's task has ended and nothing
    // is sending.
    canal->paquets.clear();
    piste_video = std::make_shared<lk::RemoteTrack>(lk::TrackKind::video, "TR_v");
    suivi = std::make_shared<suivi::SuiviConference>("id-moi", "salle", true);
    auto compteurs = std::make_shared<salle::CompteursVideoDistante>();
    lancer(salle::video_distante(contexte(), "b#ecran", piste_video, compteurs));
    attendre_ouverture();
    for (const auto& i : c.images)
      video_a(i.t, i.largeur ? lk::VideoFrame(i.largeur, i.hauteur) : lk::VideoFrame(), "b#ecran");
    piste_video->end();
    ASSERT_TRUE(faux::attendre_que([&] { return finie(); }));
    std::vector<std::pair<int, int>> tailles;
    for (const auto& p : canal->copie()) {
      EXPECT_EQ(media::identite_paquet(p), "b#ecran");
      tailles.push_back(taille(p));
    }
    EXPECT_EQ(tailles, c.paquets);
    // Both this counter and the one in suivi include the images dropped by the rate limit.
    EXPECT_EQ(compteurs->flux.load(), c.images.size());
    EXPECT_EQ(compteurs->vers_ui.load(), c.vers_ui);
    EXPECT_EQ(images("b#ecran"), c.images.size());
  }
}

TEST_F(MediaDistant, PremiereImageEtEnvoiLent) {
  faux::JournalCapture journal("soriel_client::salle");
  auto compteurs = std::make_shared<salle::CompteursVideoDistante>();
  std::atomic<std::int64_t> duree_envoi{200};
  // The clock moves only during the send, so the measured duration is exactly duree_envoi.
  canal->pendant = [&] { horloge.ms += duree_envoi; };
  lancer(salle::video_distante(contexte(), "b", piste_video, compteurs));
  attendre_ouverture();
  video_a(0, lk::VideoFrame(1280, 720));
  // video_a returns once the image is counted, which is before the send; the duration can be read
  // only after this second wait.
  ASSERT_TRUE(faux::attendre_que([&] { return compteurs->vers_ui == 1; }));
  EXPECT_EQ(compteurs->envoi_max_ms.load(), 200u);
  EXPECT_TRUE(journal.contenant("envoi d'image lent").empty()) << "200 ms n'est pas lent";

  duree_envoi = 201;
  // Far enough from the first image to pass the rate limit, with a send one millisecond over the
  // threshold: 200 is still normal, 201 is slow.
  video_a(1000, lk::VideoFrame(320, 240));
  ASSERT_TRUE(faux::attendre_que([&] { return compteurs->vers_ui == 2; }));
  ASSERT_TRUE(faux::attendre_que([&] { return !journal.contenant("envoi d'image lent").empty(); }));
  EXPECT_EQ(journal.contenant("envoi d'image lent"),
            std::vector<std::string>{"warning envoi d'image lent identite=b conversion_ms=0 total_ms=201"});
  EXPECT_EQ(compteurs->envoi_max_ms.load(), 201u);
  // Still a single line after two images, with the width as received, 1280, and not the 640 sent
  // to the page.
  EXPECT_EQ(journal.contenant("première image"),
            std::vector<std::string>{"info première image vidéo décodée identite=b largeur=1280"});
}

// A page that closed its channel ends every video task at its next frame, with one warning; the
// levels go on.
TEST_F(MediaDistant, CanalFermeParLaPage) {
  faux::JournalCapture journal("soriel_client::salle");
  lancer(salle::niveau_audio_distant(contexte(), "b", piste_audio));
  lancer(salle::video_distante(contexte(), "b", piste_video));
  // One opening read for each of the two tasks.
  ASSERT_TRUE(faux::attendre_que([&] { return horloge.lectures >= 2; }));
  video_a(0, lk::VideoFrame(320, 240));
  // A frame is counted before it is sent: the page closes only once it has the first one.
  ASSERT_TRUE(faux::attendre_que([&] { return canal->copie().size() == 1; }));
  canal->ferme = true;
  video_a(40, lk::VideoFrame(320, 240));
  // Exactly one: the video task has ended on the refused send, while the level task is still
  // running.
  ASSERT_TRUE(faux::attendre_que([&] { return taches_finies == 1; }));
  // Delivered after the task's end, this image must add neither a packet nor a second warning.
  piste_video->deliver(lk::VideoFrame(320, 240));
  EXPECT_EQ(canal->copie().size(), 1u);
  EXPECT_EQ(journal.contenant("canal vers"), std::vector<std::string>{"warning canal vers l'interface fermé identite=b"});
  // More than 100 ms after the start, so a level is due; it shows that the closed channel stopped
  // only the images.
  audio_a(200, trame_carree(100));
  EXPECT_EQ(niveaux().size(), 1u);
}

// After the leave, each task ends at its next frame, which goes nowhere.
TEST_F(MediaDistant, ArretAuProchainSon) {
  lancer(salle::niveau_audio_distant(contexte(), "b", piste_audio));
  lancer(salle::video_distante(contexte(), "b", piste_video));
  ASSERT_TRUE(faux::attendre_que([&] { return horloge.lectures >= 2; }));
  audio_a(0, trame_carree(100));
  video_a(0, lk::VideoFrame(320, 240));
  // Both tasks are now waiting for a frame, so they find the flag when the next one arrives.
  arret->store(true);
  // Late enough for both a level and an image to be due: their absence below comes from the stop
  // and not from the intervals.
  horloge.ms = 500;
  piste_audio->deliver(trame_carree(100));
  piste_video->deliver(lk::VideoFrame(320, 240));
  ASSERT_TRUE(faux::attendre_que([&] { return finie(); }));
  // The last frame is not even counted, for sound or image.
  EXPECT_EQ(trames("b"), 1u);
  EXPECT_EQ(images("b"), 1u);
  EXPECT_TRUE(niveaux().empty());
  EXPECT_EQ(canal->copie().size(), 1u);
}

TEST_F(MediaDistant, HuitCyclesDeStatistiques) {
  faux::JournalCapture journal("soriel_client::salle");
  // Sleeps return at once but still advance the time, so eight cycles run without real waiting.
  horloge.instantane = true;
  std::atomic<int> demandes{0};
  piste_video->set_stats_provider([&]() -> plateforme::Tache<std::vector<lk::InboundRtpStats>> {
    const int n = ++demandes;
    // A failed request must cost only its own cycle: no line for it, and the following requests go
    // on.
    if (n == 3) throw lk::Error("pas de récepteur");
    lk::InboundRtpStats s;
    // Values grow with the request number, so each line can be traced to its request.
    s.packets_received = 100u * n;
    s.frames_received = 30u * n;
    s.frames_decoded = 29u * n;
    s.key_frames_decoded = 1;
    s.pli_count = 2;
    s.nack_count = 3;
    s.frame_width = 1280;
    co_return std::vector<lk::InboundRtpStats>{s};
  });
  auto compteurs = std::make_shared<salle::CompteursVideoDistante>();
  // Set by hand, as no video task runs here; the statistics line must show them unchanged.
  compteurs->flux = 12;
  compteurs->vers_ui = 4;
  compteurs->envoi_max_ms = 6;
  lancer(salle::stats_video_distante(horloge.horloge(), arret, "b", piste_video, compteurs));
  ASSERT_TRUE(faux::attendre_que([&] { return finie(); }));
  EXPECT_EQ(horloge.sommeils.load(), 8);
  // Eight sleeps of 5000 ms each.
  EXPECT_EQ(horloge.ms.load(), 40000);
  EXPECT_EQ(demandes.load(), 8);
  const auto lignes = journal.contenant("stats vidéo reçue");
  ASSERT_EQ(lignes.size(), 7u);  // the third cycle failed
  EXPECT_EQ(lignes[0],
            "info stats vidéo reçue identite=b paquets=100 images_recues=30 images_decodees=29 cles=1 pli=2 nack=3 "
            "largeur=1280 flux=12 vers_ui=4 envoi_max_ms=6");
  // The third line comes from the fourth request, because the third one failed.
  EXPECT_NE(lignes[2].find("paquets=400"), std::string::npos);

  // The leave during a sleep ends the task when it wakes.
  demandes = 0;
  horloge.au_sommeil = [&] {
    // sommeils was not reset and stands at 8, so 10 is this run's second sleep. One request
    // follows the first sleep; the stop set during the second prevents another, which gives the
    // single request expected below.
    if (horloge.sommeils == 10) arret->store(true);
  };
  lancer(salle::stats_video_distante(horloge.horloge(), arret, "b", piste_video, compteurs));
  ASSERT_TRUE(faux::attendre_que([&] { return finie(); }));
  EXPECT_EQ(demandes.load(), 1);
  EXPECT_EQ(horloge.sommeils.load(), 10);
}

// The event loop starts a task per subscribed track: a screen share's frames under "#ecran", its
// audio and the microphone under the identity.
TEST_F(MediaDistant, LaBoucleLanceLesTachesDesPistesRecues) {
  auto salle_essai = std::make_shared<faux::FausseSalle>();
  // The hand-driven clock is not passed here, so its reads cannot signal that the streams are
  // open; hence the repeated deliveries below.
  salle::ContexteBoucle boucle{emetteur, salle_essai, pont::CanalImages(canal), suivi, arret};
  boucle.lancer_media = salle::lancer_media_de_la_boucle;
  // The event stream is created before anything is pushed, so that the loop receives both
  // subscriptions.
  lancer(salle::boucle_evenements_salle(boucle, std::make_unique<lk::RoomEvents>(salle_essai->evenements)));
  auto partage = std::make_shared<lk::RemoteTrack>(lk::TrackKind::video, "TR_p");
  auto son_partage = std::make_shared<lk::RemoteTrack>(lk::TrackKind::audio, "TR_ps");
  const auto publication = [](lk::TrackKind k, lk::TrackSource s) {
    lk::TrackPublicationInfo p;
    p.kind = k;
    p.source = s;
    return p;
  };
  salle_essai->evenements->push(
      lk::TrackSubscribed{partage, publication(lk::TrackKind::video, lk::TrackSource::screen_share), "b"});
  salle_essai->evenements->push(
      lk::TrackSubscribed{son_partage, publication(lk::TrackKind::audio, lk::TrackSource::screen_share_audio), "b"});
  // Until their streams are open, what the tracks give is lost: give until it is taken.
  ASSERT_TRUE(faux::attendre_que([&] {
    partage->deliver(lk::VideoFrame(1280, 720));
    son_partage->deliver(trame_carree(32767));
    std::this_thread::sleep_for(10ms);
    return !canal->copie().empty() && !niveaux().empty();
  }));
  // The first packet already carries the suffix, which keeps a screen share apart from the same
  // person's camera.
  EXPECT_EQ(media::identite_paquet(canal->copie().front()), "b#ecran");
  EXPECT_EQ(taille(canal->copie().front()), (std::pair<int, int>{640, 360}));
  EXPECT_NE(emetteur.copie().back().second.find(R"("identite":"b")"), std::string::npos);
  // Only more than zero, since the number of deliveries depends on how soon the streams opened.
  EXPECT_GT(images("b#ecran"), 0u);
  EXPECT_GT(trames("b"), 0u);
  // Closing the events lets the loop end, the one task lancer counted and TearDown waits for. The
  // two tracks are local to this test, so they must be ended here; TearDown ends only the
  // fixture's own.
  salle_essai->evenements->close();
  partage->end();
  son_partage->end();
}
