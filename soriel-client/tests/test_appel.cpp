// The media commands of a joined conference: screen sharing and device switching, on a scripted
// room, a simulated camera, a private display and a private PulseAudio server.
#include <gtest/gtest.h>

#include <future>

#include "camera/commandes_appel.hpp"
#include "faux_programme.hpp"
#include "faux_salle.hpp"
#include "journal_capture.hpp"
#include "plateforme/capture/fake_v4l2.hpp"
#include "plateforme/capture/virtual_desktop.hpp"
#include "plateforme/livekit/elements_crees.hpp"
#include "plateforme/livekit/serveur_pulse.hpp"
#include "salle/partage_ecran.hpp"

using namespace soriel;
using namespace std::chrono_literals;
namespace cap = plateforme::capture;
namespace lk = plateforme::livekit;

namespace {

using faux::attendre_que;

// Puts a ready-made session in front of the real commands, so a test sends a command as text
// arguments and reads back the answer without going through a join. The test and the session share
// one fake room, which lets the test read what was published and taken down.
struct Programme : faux::Programme<> {
  std::shared_ptr<faux::FausseSalle> salle = std::make_shared<faux::FausseSalle>();

  explicit Programme(std::shared_ptr<cap::Kernel> noyau) : faux::Programme<>(2, 8) {
    // The commands open cameras through this same kernel. A test that also gives it to rejoindre
    // can then count the descriptors of the first capture and of the restarted ones together.
    camera::enregistrer_commandes_appel(app, registre, noyau);
    salle::enregistrer_commande_partage(app, registre);
  }
  ~Programme() { session.session.reset(); }  // its capture ends before the runtime

  // A joined conference as the join leaves it.
  void rejoindre(std::optional<std::string> id_camera, bool capture, std::shared_ptr<cap::Kernel> noyau,
                 std::shared_ptr<lk::AudioModule> audio = nullptr, bool mode_test = false) {
    // The session is filled in a local value and moved in once complete. The capture starts last
    // because it needs the source and the image channel set before it; noyau is read only when
    // capture is true, so a caller without a camera may pass nullptr.
    salle::SessionSalle s;
    s.id_camera = id_camera;
    s.source_camera = std::make_shared<lk::VideoSource>(1280, 720);
    s.salle = salle;
    s.arret = std::make_shared<std::atomic<bool>>(false);
    s.audio_natif = std::move(audio);
    s.mode_test = mode_test;
    if (capture) s.capture.emplace(camera::demarrer_camera(id_camera, s.source_camera, s.images, noyau));
    session.session = std::move(s);
  }
};

// Two identical cameras, known by their indices "0" and "1". Their 100 frames a second keep the
// waits short.
std::shared_ptr<cap::FakeV4l2> deux_cameras() {
  cap::FakeV4l2::Device d;
  d.modes = {{cap::PixelFormat::Yuyv, 64, 48, 100}};
  return std::make_shared<cap::FakeV4l2>(std::vector{d, d});
}

}  // namespace

// With no session, sharing and audio processing are refused, while a device change answers "null"
// even with ids to apply.
TEST(Appel, SansConference) {
  Programme p(deux_cameras());
  EXPECT_EQ(p.appeler("partager_ecran", {{"actif", true}, {"id", nullptr}, {"fenetre", nullptr}}), "erreur: pas en réunion");
  EXPECT_EQ(p.appeler("regler_audio", {{"debruitage", true}, {"annulationEcho", true}, {"gainAuto", true}}),
            "erreur: pas en réunion");
  EXPECT_EQ(p.appeler("changer_peripheriques", {{"camera", "1"}, {"micro", "x"}, {"hautParleur", nullptr}}), "null");
}

// Follows one share through start, replacement, failure and stop. The takedown count and the
// number of "capture d'écran arrêtée" lines show that each share that ends is cleaned up once.
TEST(Appel, PartageDEcranRemplaceEtEchecs) {
  cap::VirtualDesktop bureau(800, 600, true);
  const auto fenetre = bureau.open_window("Tableau", 200, 40, 40, 200, 150);
  const auto autre = bureau.open_window("Autre", 40, 200, 40, 200, 150);
  // The pattern holds the message alone. With the default one each line would begin with its level
  // and commencant_par would find nothing.
  faux::JournalCapture j("soriel_client::ecran", "%v");
  Programme p(deux_cameras());
  p.rejoindre(std::nullopt, false, nullptr);
  auto partager = [&](bool actif, pont::Json id, pont::Json fen = true) {
    return p.appeler("partager_ecran", {{"actif", actif}, {"id", id}, {"fenetre", fen}});
  };

  // The answer is the state after the command: stopping when nothing is shared gives "false", not
  // an error.
  EXPECT_EQ(partager(false, nullptr), "false");
  EXPECT_EQ(partager(true, fenetre), "true");
  // The size is asserted before pubs[0] is read, as the optional encoding is before it is
  // dereferenced.
  const auto pubs = p.salle->publications();
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_EQ(pubs[0].piste->name(), "ecran");
  EXPECT_EQ(pubs[0].options.source, lk::TrackSource::screen_share);
  EXPECT_FALSE(pubs[0].options.simulcast);
  ASSERT_TRUE(pubs[0].options.video_encoding);
  EXPECT_EQ(pubs[0].options.video_encoding->max_bitrate, 3'000'000u);
  EXPECT_EQ(pubs[0].options.video_encoding->max_framerate, 15);
  EXPECT_TRUE(pubs[0].piste->video_source()->is_screencast());

  // A new share replaces the running one: it is taken down once and its capture ends.
  EXPECT_EQ(partager(true, autre), "true");
  EXPECT_EQ(p.salle->depublications(), std::vector<std::string>{"TR_ecran"});
  EXPECT_TRUE(attendre_que([&] { return j.commencant_par("capture d'écran arrêtée") == 1; }));

  // A window closed since: an error, never another source, and the running share is gone.
  bureau.close_window(fenetre);
  EXPECT_EQ(partager(true, fenetre), "erreur: cette fenêtre n'existe plus");
  // The first takedown was the replaced share, the second the share of the other window.
  // Publications stay at 2, so the closed window never reached the room.
  EXPECT_EQ(p.salle->depublications().size(), 2u);
  EXPECT_EQ(p.salle->publications().size(), 2u);
  EXPECT_EQ(partager(false, nullptr), "false");
  EXPECT_EQ(p.salle->depublications().size(), 2u) << "nothing more to take down";

  // No id and no kind: the first screen. A refused publication leaves nothing running.
  EXPECT_EQ(partager(true, nullptr, nullptr), "true");
  // From here the fake room refuses video publications, so the next share fails after its capture
  // has been set up.
  p.salle->echec_video = "refusé par le serveur";
  EXPECT_EQ(partager(true, autre), "erreur: publication de l'écran impossible : refusé par le serveur");
  // Four ends: the first window when replaced, the other window when the closed one was asked for,
  // the first screen when replaced, and the refused capture.
  EXPECT_TRUE(attendre_que([&] { return j.commencant_par("capture d'écran arrêtée") == 4; }))
      << "the replaced share's and the refused one's captures end";
  EXPECT_EQ(partager(false, nullptr), "false");
}

// Each "caméra ouverte" line marks one start of the capture, so their count tells a restart from a
// change that left the camera alone.
TEST(Appel, ChangerDeCamera) {
  auto noyau = deux_cameras();
  faux::JournalCapture j("soriel_client::camera", "%v");
  Programme p(noyau);
  p.rejoindre("0", true, noyau);
  // The first opening is waited for, so that the later counts start from a known 1.
  ASSERT_TRUE(attendre_que([&] { return j.commencant_par("caméra ouverte") == 1; }));
  // Microphone and speaker are null, meaning unchanged; this session has no audio module.
  auto changer = [&](pont::Json camera) {
    return p.appeler("changer_peripheriques", {{"camera", camera}, {"micro", nullptr}, {"hautParleur", nullptr}});
  };

  // "0" is the camera already in use and null asks for no camera change, so neither may restart
  // it.
  EXPECT_EQ(changer("0"), "null");
  EXPECT_EQ(changer(nullptr), "null");
  // A restart that must not happen cannot be waited for; the pause gives a wrong one time to reach
  // the log.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(j.commencant_par("caméra ouverte"), 1u) << "the same camera is not restarted";

  EXPECT_EQ(changer("1"), "null");
  EXPECT_TRUE(attendre_que([&] { return j.commencant_par("caméra ouverte") == 2; }));
  EXPECT_EQ(p.session.session->id_camera, "1");
  // Two captures running together would hold two descriptors.
  EXPECT_EQ(noyau->open_descriptors(), 1u) << "the old capture ended before the new one";

  // "Par défaut": the first camera, restarted once, then the same choice.
  EXPECT_EQ(changer(""), "null");
  EXPECT_TRUE(attendre_que([&] { return j.commencant_par("caméra ouverte") == 3; }));
  EXPECT_EQ(p.session.session->id_camera, std::nullopt);
  // The stored choice is now nullopt, which the empty text stands for too, so asking again changes
  // nothing. The last count of this test would be 4 if it restarted the camera.
  EXPECT_EQ(changer(""), "null");

  // Camera off: only the choice changes.
  p.session.session->capture.reset();
  EXPECT_EQ(changer("1"), "null");
  EXPECT_FALSE(p.session.session->capture);
  EXPECT_EQ(p.session.session->id_camera, "1");
  std::this_thread::sleep_for(100ms);
  // Still 3, which covers both the repeated empty choice and the change made with the camera off.
  EXPECT_EQ(j.commencant_par("caméra ouverte"), 3u);
}

TEST(Appel, PeripheriquesAudioEtTraitement) {
  // A null sink gives the speaker "hp", and its monitor, remapped under another name, gives the
  // microphone "micro", so the test needs no sound hardware.
  lk::ServeurPulse serveur({"module-null-sink sink_name=hp rate=48000 sink_properties='device.description=\"HP\"'",
                            "module-remap-source source_name=micro master=hp.monitor "
                            "source_properties='device.description=\"Micro\"'"});
  ASSERT_TRUE(serveur.pret()) << serveur.journal();
  const char* avant = std::getenv("PULSE_SERVER");
  // Copied because setenv may invalidate the text getenv returned.
  const std::string garde = avant ? avant : "";
  // Set before AudioModule::obtain, so that the module meets the private server and not the user's
  // own.
  setenv("PULSE_SERVER", serveur.adresse().c_str(), 1);
  {
    auto noyau = deux_cameras();
    faux::JournalCapture j("soriel_client::camera", "%v");
    Programme p(noyau);
    p.rejoindre("0", true, noyau, lk::AudioModule::obtain());
    ASSERT_TRUE(attendre_que([&] { return j.commencant_par("caméra ouverte") == 1; }));

    // An unknown microphone: refused, and the speaker and camera given with it stay as they were.
    EXPECT_EQ(p.appeler("changer_peripheriques", {{"camera", "1"}, {"micro", "inconnu"}, {"hautParleur", "hp"}}),
              "erreur: Device not found");
    // The camera "1" of the refused command was not applied: a bad microphone stops the whole
    // change, not just its own part.
    EXPECT_EQ(p.session.session->id_camera, "0");
    EXPECT_EQ(p.appeler("changer_peripheriques", {{"camera", nullptr}, {"micro", "micro"}, {"hautParleur", "hp"}}), "null");
    // "Par défaut" is the server's default device.
    EXPECT_EQ(p.appeler("changer_peripheriques", {{"camera", nullptr}, {"micro", ""}, {"hautParleur", ""}}), "null");

    EXPECT_EQ(p.appeler("regler_audio", {{"debruitage", true}, {"annulationEcho", false}, {"gainAuto", true}}), "null");
    // A command without "annulationEcho" is an error, not a default. rfind from position 0 gives 0
    // only when the answer begins with "erreur: "; the rest of the message is left free.
    EXPECT_EQ(p.appeler("regler_audio", {{"debruitage", true}, {"gainAuto", true}}).rfind("erreur: ", 0), 0u);

    // Each switch reaches the recording's processor, as the room's publication starts it.
    {
      // Set up before begin_use, so that it sees the processor the recording creates.
      lk::ElementsCrees processeurs("webrtcdsp");
      auto& audio = *p.session.session->audio_natif;
      audio.begin_use();
      struct Cas {
        bool debruitage, echo, gain;
      };
      // The second case is the opposite of the first in each switch, so a switch that is ignored
      // or crossed with another fails at least one of them.
      for (const auto& c : {Cas{true, false, true}, Cas{false, true, false}}) {
        const pont::Json choix = {{"debruitage", c.debruitage}, {"annulationEcho", c.echo}, {"gainAuto", c.gain}};
        EXPECT_EQ(p.appeler("regler_audio", choix), "null");
        // Still one in the second round: the new settings reach the running processor instead of
        // creating another.
        EXPECT_EQ(processeurs.nombre(), 1u);
        EXPECT_EQ(processeurs.booleen("noise-suppression"), c.debruitage);
        EXPECT_EQ(processeurs.booleen("echo-cancel"), c.echo);
        EXPECT_EQ(processeurs.booleen("gain-control"), c.gain);
      }
      audio.end_use();
    }

    // The test tone: no audio module, device choices ignored.
    p.session.session.reset();
    // The same unknown microphone that gave an error above is now accepted, since the test mode
    // has no module to look it up in.
    p.rejoindre(std::nullopt, false, noyau, nullptr, true);
    EXPECT_EQ(p.appeler("changer_peripheriques", {{"camera", nullptr}, {"micro", "inconnu"}, {"hautParleur", nullptr}}),
              "null");
    EXPECT_EQ(p.appeler("regler_audio", {{"debruitage", false}, {"annulationEcho", false}, {"gainAuto", false}}), "null");
  }
  // A variable that was absent is removed again rather than left empty, since later tests share
  // this environment.
  if (avant) setenv("PULSE_SERVER", garde.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}
