/*
 * Drives the join, leave and in-call commands through the same registry the page would use,
 * against fake LiveKit rooms, and checks answers, emitted events and room state. The fixture
 * injects the connector, audio module, camera start and state tracking; a test queues a fake room,
 * invokes a command, then inspects that room, the recorded emissions and the session. Commands run
 * on worker threads, so shared records are locked or atomic and gates hold a connection or a close
 * still while order is checked. Event tests push into the fake room's stream and wait for what is
 * emitted. Pure helpers such as camera options, metadata readers and hand values are tested
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <thread>


#include "application.hpp"
#include "camera/capture_camera.hpp"
#include "faux_programme.hpp"
#include "faux_salle.hpp"
#include "journal.hpp"
#include "journal_capture.hpp"
#include "media/publication.hpp"
#include "plateforme/livekit/serveur_pulse.hpp"
#include "salle/lecteurs.hpp"
#include "salle/rejoindre.hpp"
#include "salle/signaux.hpp"

using namespace std::chrono_literals;
using namespace soriel;
namespace lk = plateforme::livekit;

namespace {

// Counts the frames that reach a source, as a published track would take them.
struct CompteurImages : lk::detail::VideoSink {
  // Atomic because the source may deliver from its own thread while the test polls the count.
  std::atomic<int> images{0};
  void deliver(const lk::VideoFrame&, std::int64_t) override { ++images; }
};
// Counts the frames of a source and keeps the first one that is not silent.
struct CompteurSon : lk::detail::AudioSink {
  // Guards sonore only; trames is atomic so that the test can poll it without taking the lock.
  std::mutex m;
  std::vector<std::int16_t> sonore;
  std::atomic<int> trames{0};
  void deliver(const lk::AudioFrame& t) override {
    ++trames;
    std::lock_guard g(m);
    // Once a sounding frame is stored, later ones are ignored, so the samples stay the same after
    // has_son() has returned true. Leading silent frames are skipped because a frequency cannot be
    // measured on zeros.
    if (sonore.empty() && std::any_of(t.samples.begin(), t.samples.end(), [](auto v) { return v != 0; }))
      sonore = t.samples;
  }
  bool has_son() {
    std::lock_guard g(m);
    return !sonore.empty();
  }
  // Always ready, so this sink never gives the source a reason to hold a frame back.
  bool has_room() const override { return true; }
};

// The frequency of a pure sine at 48 kHz: s[i-1] + s[i+1] = 2·cos(ω)·s[i].
double frequence(const std::vector<std::int16_t>& s) {
  // Summing the identity over the frame gives cos(ω) as croise / (2·carre), a least-squares fit
  // that evens out the rounding to 16 bits. For 344 Hz, ω = 2π·344/48000 ≈ 0.0450, cos(ω) ≈
  // 0.99899, and acos turns that back into 344.
  double croise = 0, carre = 0;
  // Written as i + 1 < size so that an empty vector does not wrap around to a huge bound. With
  // fewer than three samples, or only zeros, the result is 0/0, a NaN, which fails the
  // near-comparison instead of passing by chance.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    croise += double(s[i]) * (double(s[i - 1]) + double(s[i + 1]));
    carre += double(s[i]) * double(s[i]);
  }
  return std::acos(croise / (2 * carre)) * 48000 / (2 * 3.14159265358979);
}

// The connection ticket the page hands over. The tests look for these same values later, in the
// connector's recorded call and in the state record.
pont::Json ticket(const std::string& salle = "salle-1") {
  return {{"jeton", "jwt-secret"}, {"url_livekit", "ws://127.0.0.1:7880"}, {"identite", "id-moi"}, {"salle", salle}};
}

// A valid join request that leaves the camera off. Tests overwrite or erase single keys of it, so
// each case differs from a working request in one place.
pont::Json arguments(const std::string& code = "abc-defg-hjk") {
  return faux::arguments_rejoindre(ticket(), false, "", code);
}

using Programme = faux::Programme<faux::EmetteurEnregistreur>;

// Fixture that registers the conference commands on a fake program and keeps what they touch. Its
// own members are destroyed before the Programme base, so the workers must be stopped in TearDown,
// while the members the lambdas use still exist.
class Salle : public ::testing::Test, public Programme {
 public:
  Salle() : Programme(4, 4) {}
  // The lambdas capture this and read the fixture's members when called, not now. A test can
  // therefore change mode_test, audio or the connector's gate after SetUp and the next command
  // sees the change.
  void SetUp() override {
    salle::DependancesSalle d;
    d.connecter = [this](std::string url, std::string jeton, lk::RoomOptions options) {
      return connecteur.connecter(std::move(url), std::move(jeton), options);
    };
    // Calls whatever function audio holds at that moment; the default one throws, which stands for
    // a machine without native audio.
    d.obtenir_audio = [this] { return audio(); };
    d.mode_test = [this] { return mode_test.load(); };
    d.suivre = [this](suivi::HandleSuivi s) {
      // Runs as part of a command, possibly on a worker thread, hence the lock around the push.
      std::lock_guard g(m);
      suivis.push_back(std::move(s));
    };
    // A capture that runs until its control stops it.
    d.demarrer_camera = [this](const std::optional<std::string>& id, std::shared_ptr<lk::VideoSource>,
                               pont::CanalImages) {
      // The flag is shared by the control, the thread and the captures record, so a test can still
      // read whether the capture was stopped after its control is gone.
      auto arret = std::make_shared<std::atomic<bool>>(false);
      {
        std::lock_guard g(m);
        captures.push_back({id, arret});
      }
      // The thread holds its own copy of the shared pointer and looks at the flag every
      // millisecond, so joining it after a stop takes little time.
      return camera::ControleCamera(arret, std::thread([arret] {
                                      while (!*arret) std::this_thread::sleep_for(1ms);
                                    }));
    };
    // Kept short so that a leave facing a room whose close never ends still answers quickly in the
    // tests.
    d.limite_fermeture = 300ms;
    salle::enregistrer_commandes_salle(app, registre, std::move(d));
  }

  // Order matters: both gates open first, since a connection or a close still blocked on one would
  // hold up the leave that follows; the runtime stops last, once no conference is left. This also
  // cleans up after a test that an ASSERT cut short.
  void TearDown() override {
    fermeture.ouvrir();
    porte.ouvrir();
    invoquer("quitter", pont::Json::object());
    runtime.arreter();
  }

  // Queues one fake room for a coming connection. Each successful join uses one up, and a join
  // that finds none is refused, which some tests use on purpose as a connection failure.
  std::shared_ptr<faux::FausseSalle> nouvelle_salle() {
    auto s = std::make_shared<faux::FausseSalle>();
    connecteur.ajouter(s);
    return s;
  }
  // Null when no conference is joined, so the result can be compared directly with a queued room.
  std::shared_ptr<lk::Room> salle_de_la_session() {
    return session.session ? session.session->salle : nullptr;
  }

  faux::FauxConnecteur connecteur;
  // Has no effect until a test points connecteur.porte at it; from then on connections wait for
  // ouvrir().
  faux::Porte porte;
  // Blocks a room's close only when a test assigns it to that room's fermeture.
  faux::Porte fermeture;
  // Atomic because commands read it from worker threads while the test thread sets it.
  std::atomic<bool> mode_test{true};
  std::function<std::shared_ptr<lk::AudioModule>()> audio = []() -> std::shared_ptr<lk::AudioModule> {
    throw lk::Error("Failed to initialize platform audio");
  };
  // Protects suivis and captures, which the commands fill. The tests read them without the lock
  // only after the command that fills them has answered.
  std::mutex m;
  std::vector<suivi::HandleSuivi> suivis;
  // One camera start: the identifier asked for, and the stop flag shared with the capture's
  // thread.
  struct Capture {
    std::optional<std::string> camera;
    std::shared_ptr<std::atomic<bool>> arret;
  };
  std::vector<Capture> captures;
};

}  // namespace

TEST_F(Salle, RejoindreEnModeTestPublieLaMireEtLeBip) {
  auto s = nouvelle_salle();
  lk::ParticipantInfo bob;
  bob.identity = "id-bob";
  bob.name = "Bob";
  // Set before the join, because the first participant list is announced during the join itself
  // and must already hold Bob.
  s->regler_participants({bob});
  s->regler_info({.metadata = R"({"enregistrement":true,"sous_titres":true})"});

  // The code arrives as a pasted link with spaces around it, capitals, no dashes and a final
  // slash. The answer must carry the normal form: ABCDEFGHJK becomes abc-defg-hjk.
  const auto r = invoquer("rejoindre", arguments("  https://orvel.example/r/ABCDEFGHJK/ "));
  ASSERT_EQ(texte(r), R"({"identite":"id-moi","code":"abc-defg-hjk","mode_test":true,"camera":true})");

  ASSERT_EQ(connecteur.appels.size(), 1u);
  EXPECT_EQ(connecteur.appels[0].url, "ws://127.0.0.1:7880");
  EXPECT_EQ(connecteur.appels[0].jeton, "jwt-secret");
  EXPECT_TRUE(connecteur.appels[0].options.auto_subscribe);
  EXPECT_FALSE(connecteur.appels[0].options.adaptive_stream);
  EXPECT_FALSE(connecteur.appels[0].options.single_peer_connection);

  const auto pubs = s->publications();
  // The camera is published first and the microphone second; other tests rely on these positions 0
  // and 1 to find each track.
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_EQ(pubs[0].piste->name(), "camera");
  EXPECT_EQ(pubs[0].options.source, lk::TrackSource::camera);
  EXPECT_FALSE(pubs[0].piste->muted());
  EXPECT_EQ(pubs[0].piste->video_source()->width(), 1280);
  EXPECT_EQ(pubs[1].piste->name(), "micro");
  EXPECT_EQ(pubs[1].options.source, lk::TrackSource::microphone);
  // No module means the track is fed by an ordinary audio source, to which the tone check below
  // can attach.
  EXPECT_EQ(pubs[1].piste->audio_module(), nullptr);

  // The first announcements, in this order, before the answer.
  const auto recus = emetteur.copie();
  // At least three, not exactly: only the first three emissions have a fixed content and order.
  ASSERT_GE(recus.size(), 3u);
  EXPECT_EQ(recus[0], (std::pair<std::string, std::string>{
                          "participants", R"([{"identite":"id-bob","nom":"Bob","role":"","main":false,"main_depuis":0}])"}));
  EXPECT_EQ(recus[1], (std::pair<std::string, std::string>{"enregistrement", "true"}));
  EXPECT_EQ(recus[2], (std::pair<std::string, std::string>{"retranscription", R"({"actif":false,"sous_titres":true})"}));

  // The state file follows this conference.
  ASSERT_EQ(suivis.size(), 1u);
  const auto etat = suivis[0]->copie();
  EXPECT_EQ(etat.identite, "id-moi");
  EXPECT_EQ(etat.salle, "salle-1");
  EXPECT_TRUE(etat.mode_test);
  EXPECT_EQ(etat.participants, (std::map<std::string, std::string>{{"id-bob", "Bob"}}));

  // The pattern feeds the camera and the tone (344 Hz for an empty name) the microphone.
  auto images = std::make_shared<CompteurImages>();
  pubs[0].piste->video_source()->attach(images);
  auto son = std::make_shared<CompteurSon>();
  pubs[1].piste->audio_source()->attach(son);
  ASSERT_TRUE(faux::attendre_que([&] { return images->images >= 2 && son->has_son(); }));
  {
    // The source is still running and may be delivering into this sink, so the samples are read
    // under its lock.
    std::lock_guard g(son->m);
    // The 2 Hz margin allows for samples rounded to integers and for a measure taken on a single
    // frame.
    EXPECT_NEAR(frequence(son->sonore), 344.0, 2.0);
  }

  // Leaving stops both sources and closes the room.
  EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");
  EXPECT_EQ(s->fermetures(), 1);
  EXPECT_FALSE(session.session);
  // Both sinks are still attached, so a source left running would keep raising its count and the
  // wait for calm would fail.
  EXPECT_TRUE(faux::attendre_le_calme([&] { return images->images.load(); }));
  EXPECT_TRUE(faux::attendre_le_calme([&] { return son->trames.load(); }));
}

// In both cases the fixture's audio function throws, so the microphone falls back to a sample
// source. Only the requested camera state differs: asked for, it starts one capture; not asked
// for, the track is published muted and no capture starts.
TEST_F(Salle, HorsModeTestLaCameraDemandeeEtLeBipQuandLAudioNatifManque) {
  mode_test = false;
  struct Cas {
    bool camera_active;
    const char* resultat;
  };
  const Cas cas[] = {
      {true, R"({"identite":"id-moi","code":"abc-defg-hjk","mode_test":false,"camera":true})"},
      {false, R"({"identite":"id-moi","code":"abc-defg-hjk","mode_test":false,"camera":false})"},
  };
  for (const auto& c : cas) {
    auto s = nouvelle_salle();
    // The record keeps growing over the cases, so each one compares with the count at its own
    // start.
    const std::size_t captures_avant = captures.size();
    auto args = arguments();
    args["cameraActive"] = c.camera_active;
    args["camera"] = "2";
    args["micro"] = "alsa_input.inconnu";
    ASSERT_EQ(texte(invoquer("rejoindre", args)), c.resultat);
    const auto pubs = s->publications();
    ASSERT_EQ(pubs.size(), 2u);
    EXPECT_EQ(pubs[0].piste->muted(), !c.camera_active);  // no capture: published muted
    EXPECT_EQ(pubs[1].piste->audio_module(), nullptr);
    ASSERT_NE(pubs[1].piste->audio_source(), nullptr);  // the test tone stands in
    ASSERT_TRUE(session.session);
    EXPECT_EQ(session.session->audio_natif, nullptr);
    EXPECT_FALSE(session.session->mode_test);
    // The chosen camera is remembered even when it stays off, so that a later switch-on can use
    // it.
    EXPECT_EQ(session.session->id_camera, "2");
    ASSERT_EQ(captures.size(), captures_avant + (c.camera_active ? 1 : 0));
    // With no capture there is nothing to give back; this case's conference is left to TearDown.
    if (!c.camera_active) continue;
    EXPECT_EQ(captures.back().camera, "2");
    // Leaving gives the camera back before the room closes.
    auto arret = captures.back().arret;
    // Taken inside the room's close hook, so it records the state of the capture's flag at that
    // very moment. Checking the flag after the leave could not tell which of the two steps came
    // first.
    std::atomic<bool> rendue_avant{false};
    s->a_la_fermeture = [&] { rendue_avant = arret->load(); };
    EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");
    EXPECT_TRUE(rendue_avant);
    // The hook refers to locals of this iteration, so it is removed before they go out of scope.
    s->a_la_fermeture = nullptr;
  }
}

// Uses the real audio module against a private PulseAudio server. An unknown microphone must not
// cost the user native audio: the join goes on with the module's default device and logs one
// warning.
TEST_F(Salle, MicroDuModuleAudioQuandLeMicroChoisiManque) {
  // The null sink gives a silent output, and the remapped source exposes its monitor as a
  // microphone, so the module finds a device in each direction without any hardware.
  plateforme::livekit::ServeurPulse serveur({"module-null-sink sink_name=hp rate=48000",
                                            "module-remap-source source_name=micro master=hp.monitor"});
  ASSERT_TRUE(serveur.pret()) << serveur.journal();
  const char* avant = std::getenv("PULSE_SERVER");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards that
  // pointer is only compared with null, to tell an unset variable from an empty one.
  const std::string ancien = avant ? avant : "";
  setenv("PULSE_SERVER", serveur.adresse().c_str(), 1);
  // The pattern writes the level and then the message, which is why the expected lines begin with
  // "warning" and "info".
  faux::JournalCapture journal_media("soriel_client::media", "%l %v", 16);

  mode_test = false;
  audio = [] { return lk::AudioModule::obtain(); };
  auto s = nouvelle_salle();
  auto args = arguments();
  args["micro"] = "micro-disparu";
  args["hautParleur"] = "";  // the default, without a word
  const auto r = invoquer("rejoindre", args);
  // The capture is stopped and the environment restored before the first ASSERT on the answer,
  // since a failed ASSERT returns at once and would leave later tests pointing at this server.
  journal_media.arreter();
  if (avant)
    setenv("PULSE_SERVER", ancien.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");

  ASSERT_EQ(r.sorte(), pont::Reponse::Sorte::Json) << r.texte();
  const auto pubs = s->publications();
  ASSERT_EQ(pubs.size(), 2u);
  ASSERT_NE(pubs[1].piste->audio_module(), nullptr);  // still the module, on its default device
  ASSERT_TRUE(session.session);
  EXPECT_EQ(session.session->audio_natif, pubs[1].piste->audio_module());
  auto lignes = journal_media.lignes();
  // Exactly two lines: the missing microphone gives a warning, while the empty speaker name adds
  // nothing.
  ASSERT_EQ(lignes.size(), 2u) << ::testing::PrintToString(lignes);
  EXPECT_TRUE(lignes[0].starts_with("warning micro choisi indisponible, micro par défaut erreur=")) << lignes[0];
  EXPECT_EQ(lignes[1], "info micro publié par l'ADM natif");
  // Leaves while the audio server is still up; it is a local of this test and is already gone when
  // TearDown runs.
  EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");
}

// Names match exactly, case included: "720P" is treated like "auto" or no choice and leaves the
// encoding unset. In these cases only "360p" turns simulcast off.
TEST(OptionsCamera, SelonLaQualite) {
  struct Cas {
    std::optional<std::string> qualite;
    std::optional<lk::VideoEncoding> encodage;
    bool simulcast;
  };
  const Cas cas[] = {
      {"720p", lk::VideoEncoding{1'700'000, 30}, true},
      {"360p", lk::VideoEncoding{450'000, 24}, false},
      {"720P", std::nullopt, true},
      {"auto", std::nullopt, true},
      {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cas) {
    const auto o = media::options_camera(c.qualite);
    const auto nom = c.qualite.value_or("null");
    EXPECT_EQ(o.source, lk::TrackSource::camera) << nom;
    EXPECT_EQ(o.simulcast, c.simulcast) << nom;
    // Stops the test on a mismatch, because the fields below are read through the optional without
    // another check.
    ASSERT_EQ(o.video_encoding.has_value(), c.encodage.has_value()) << nom;
    if (c.encodage) {
      EXPECT_EQ(o.video_encoding->max_bitrate, c.encodage->max_bitrate) << nom;
      EXPECT_EQ(o.video_encoding->max_framerate, c.encodage->max_framerate) << nom;
    }
  }
}

// Arguments are checked before the command takes its place behind the lock, so a bad request must
// leave the running conference alone. Every case damages one field of a valid request.
TEST_F(Salle, UnRefusAvantLeVerrouNeToucheARien) {
  auto s = nouvelle_salle();
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);

  struct Cas {
    const char* nom;
    std::function<void(pont::Json&)> abimer;
    const char* contient;
  };
  const Cas cas[] = {
      {"sans cameraActive", [](pont::Json& a) { a.erase("cameraActive"); }, "cameraActive"},
      {"ticket sans salle", [](pont::Json& a) { a["livekit"].erase("salle"); }, "salle"},
      {"ticket d'un autre type", [](pont::Json& a) { a["livekit"] = 3; }, "livekit"},
      {"micro d'un autre type", [](pont::Json& a) { a["micro"] = 1; }, "micro"},
      {"canal inconnu", [](pont::Json& a) { a["images"] = {{"__canal__", 9u}}; }, "images"},
      {"code invalide", [](pont::Json& a) { a["code"] = "abc-defg-hj1"; }, "code ou lien de réunion invalide"},
  };
  for (const auto& c : cas) {
    auto args = arguments();
    c.abimer(args);
    const auto r = invoquer("rejoindre", args);
    ASSERT_EQ(r.sorte(), pont::Reponse::Sorte::Erreur) << c.nom;
    // Looks for the faulty field's name or the fixed part of the message, not the whole text, so
    // the wording around it can change.
    EXPECT_NE(r.texte().find(c.contient), std::string::npos) << c.nom << ": " << r.texte();
  }
  // Still the single call of the first join: no damaged request reached the server, and the first
  // room was neither closed nor replaced.
  EXPECT_EQ(connecteur.nombre_appels(), 1u);
  EXPECT_EQ(s->fermetures(), 0);
  EXPECT_EQ(salle_de_la_session(), s);
}

// Here the request is valid, so the previous conference has already been left when the failure
// comes. The program must end with no conference at all, not go back to the old one.
TEST_F(Salle, UnEchecApresLeVerrouNeLaisseAucuneConference) {
  struct Cas {
    const char* nom;
    std::function<std::shared_ptr<faux::FausseSalle>(Salle&)> preparer;  // none: the connection fails
    std::string erreur;
  };
  const Cas cas[] = {
      {"connexion", [](Salle&) { return nullptr; }, "connexion au serveur média impossible : refusé par le serveur"},
      {"vidéo",
       [](Salle& t) {
         auto s = t.nouvelle_salle();
         s->echec_video = "codec refusé";
         return s;
       },
       "publication vidéo impossible : codec refusé"},
      {"audio",
       [](Salle& t) {
         auto s = t.nouvelle_salle();
         s->echec_audio = "request timeout";
         return s;
       },
       "publication audio impossible : request timeout"},
  };
  for (const auto& c : cas) {
    // Queued and joined before the failing room is prepared, so that this join takes the good room
    // and the next one meets the failure. The connection case queues nothing, and that is its
    // failure.
    auto avant = nouvelle_salle();
    ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json) << c.nom;
    auto ratee = c.preparer(*this);
    EXPECT_EQ(texte(invoquer("rejoindre", arguments())), "erreur: " + c.erreur) << c.nom;
    EXPECT_EQ(avant->fermetures(), 1) << c.nom;  // left before connecting
    EXPECT_FALSE(session.session) << c.nom;
    if (ratee) {
      // No participant left behind in the room, no test source running.
      EXPECT_EQ(ratee->fermetures(), 1) << c.nom;
      // When the audio publication fails the video track is already out. Attaching a fresh counter
      // to its source shows whether the test pattern was left running after the error.
      for (const auto& p : ratee->publications())
        if (p.piste->video_source()) {
          auto images = std::make_shared<CompteurImages>();
          p.piste->video_source()->attach(images);
          EXPECT_TRUE(faux::attendre_le_calme([&] { return images->images.load(); })) << c.nom;
        }
    }
  }
}

TEST_F(Salle, LesCommandesPassentDansLOrdreOuEllesArrivent) {
  // Holds the first join inside its connection, so that the commands sent after it have to line
  // up.
  connecteur.porte = &porte;
  auto premiere = nouvelle_salle();
  auto seconde = nouvelle_salle();
  // Sent at once: each takes its place as it arrives, whichever worker runs it first.
  auto r1 = lancer("rejoindre", arguments());
  auto r2 = lancer("rejoindre", arguments());
  auto r3 = lancer("quitter", pont::Json::object());
  // Checked at once, with no polling: the first join holds the lock and the two others wait. This
  // holds only if a command takes its place before lancer returns, not when a worker picks it up.
  EXPECT_EQ(session.verrou.en_attente(), 2u);
  // One call and no more while the gate is shut: the second join must not connect before the first
  // has finished.
  ASSERT_TRUE(faux::attendre_que([&] { return connecteur.nombre_appels() == 1; }));
  porte.ouvrir();

  // The waits are bounded so that a deadlock fails the test instead of hanging it. The futures are
  // read only once ready.
  ASSERT_EQ(r1.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(r2.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(r3.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(r1.get().sorte(), pont::Reponse::Sorte::Json);
  EXPECT_EQ(r2.get().sorte(), pont::Reponse::Sorte::Json);
  EXPECT_EQ(texte(r3.get()), "null");
  // The second join left the first conference; the leave then left the second.
  EXPECT_EQ(premiere->fermetures(), 1);
  EXPECT_EQ(seconde->fermetures(), 1);
  EXPECT_FALSE(session.session);
}

TEST_F(Salle, QuitterDeuxFoisEtUneFermetureSansFin) {
  EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");  // nothing joined
  auto bloquee = nouvelle_salle();
  bloquee->fermeture = &fermeture;  // its close never ends on its own
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);
  // Answers although the close is still blocked, because the wait for it is limited. The second
  // leave finds no session and does not close the room again, hence the single close counted
  // below.
  EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");
  EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");
  EXPECT_EQ(bloquee->fermetures(), 1);
  EXPECT_FALSE(session.session);
  // The next join starts from scratch.
  auto suivante = nouvelle_salle();
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);
  EXPECT_EQ(salle_de_la_session(), suivante);
}

namespace {

lk::ParticipantInfo participant(std::string identite, std::string nom, lk::Attributes attributs = {},
                                lk::ParticipantKind sorte = lk::ParticipantKind::standard) {
  lk::ParticipantInfo p;
  p.identity = std::move(identite);
  p.name = std::move(nom);
  p.attributes = std::move(attributs);
  p.kind = sorte;
  return p;
}

// Builds the track description carried by the events. The sid is the same every time, so the
// expected emissions cannot depend on it.
lk::TrackPublicationInfo publication(lk::TrackKind sorte, lk::TrackSource source, bool coupee = false) {
  lk::TrackPublicationInfo p;
  p.sid = "TR_x";
  p.kind = sorte;
  p.source = source;
  p.muted = coupee;
  return p;
}

// Without a sender the packet counts as coming from the server. The bytes are copied as they are,
// so a test can send text that is not valid UTF-8.
lk::DataReceived donnees(std::optional<std::string> sujet, std::string charge,
                         std::optional<std::string> expediteur = std::nullopt) {
  return {std::vector<std::uint8_t>(charge.begin(), charge.end()), std::move(sujet), std::move(expediteur)};
}

}  // namespace

// Each row sets the fake room's state, pushes one event and lists the exact emissions, in order.
// The room is not reset between rows, so a row that depends on participants, attributes or a level
// sets them itself.
TEST_F(Salle, TableDesEvenements) {
  auto s = nouvelle_salle();
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);
  using lk::TrackKind;
  using lk::TrackSource;
  using Emissions = std::vector<std::pair<std::string, std::string>>;
  // Each of these emoji takes four bytes, 40 in all. Keeping eight of them is 32 bytes, which
  // shows that the limit counts characters, not bytes.
  const std::string dix_fetes = "🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉";

  struct Cas {
    const char* nom;
    std::function<void(faux::FausseSalle&)> preparer;
    lk::RoomEvent evenement;
    Emissions attendues;
  };
  const auto rien = [](faux::FausseSalle&) {};
  // Some rows differ in one detail that decides the outcome. A local attribute change sends the
  // role and the hand, a remote one sends the whole list. A screen share has its own start and end
  // events and never a mute state. A recording flag of the wrong type is ignored, and empty
  // metadata falls back on the room's active_recording. The local speaker is reported as "moi",
  // with level 0.0 once absent from the speakers.
  const Cas cas[] = {
      {"arrivée: liste triée par octets, egress et agent écartés",
       [](faux::FausseSalle& s) {
         // Names sort by bytes, so the empty name comes first, then "Alice", "Sip", "alice" and
         // "bob"; a raised hand does not move anyone up. "+1700" reads as 1700, while "abc" still
         // counts as a raised hand, with time 0.
         s.regler_participants({participant("b", "bob"), participant("a", "Alice"),
                                participant("e", "Enreg", {}, lk::ParticipantKind::egress),
                                participant("g", "Agent", {}, lk::ParticipantKind::agent),
                                participant("z", "", {{"main", "+1700"}}),
                                participant("c", "alice", {{"main", "abc"}, {"role", "hote"}}),
                                participant("s", "Sip", {}, lk::ParticipantKind::sip)});
       },
       lk::ParticipantConnected{"z"},
       {{"participants",
         R"([{"identite":"z","nom":"","role":"","main":true,"main_depuis":1700},)"
         R"({"identite":"a","nom":"Alice","role":"","main":false,"main_depuis":0},)"
         R"({"identite":"s","nom":"Sip","role":"","main":false,"main_depuis":0},)"
         R"({"identite":"c","nom":"alice","role":"hote","main":true,"main_depuis":0},)"
         R"({"identite":"b","nom":"bob","role":"","main":false,"main_depuis":0}])"}}},
      {"départ", [](faux::FausseSalle& s) { s.regler_participants({participant("b", "bob")}); },
       lk::ParticipantDisconnected{"a"},
       {{"participants", R"([{"identite":"b","nom":"bob","role":"","main":false,"main_depuis":0}])"}}},
      {"main levée par un autre",
       [](faux::FausseSalle& s) { s.regler_participants({participant("b", "bob", {{"main", "1712345678901"}})}); },
       lk::ParticipantAttributesChanged{"b", false, {{"main", "1712345678901"}}},
       {{"participants", R"([{"identite":"b","nom":"bob","role":"","main":true,"main_depuis":1712345678901}])"}}},
      {"ma main levée, mon rôle", [](faux::FausseSalle& s) { s.regler_attributs_locaux({{"role", "hote"}, {"main", "5"}}); },
       lk::ParticipantAttributesChanged{"id-moi", true, {{"main", "5"}}},
       {{"mon_role", R"("hote")"}, {"ma_main", "true"}}},
      {"ma main baissée", [](faux::FausseSalle& s) { s.regler_attributs_locaux({{"main", ""}}); },
       lk::ParticipantAttributesChanged{"id-moi", true, {{"main", ""}}},
       {{"mon_role", R"("")"}, {"ma_main", "false"}}},
      {"piste reçue: rien pour la page", rien,
       lk::TrackSubscribed{nullptr, publication(TrackKind::video, TrackSource::camera), "b"}, {}},
      {"partage reçu: annoncé avant ses images", rien,
       lk::TrackSubscribed{nullptr, publication(TrackKind::video, TrackSource::screen_share), "b"},
       {{"debut_video", R"("b#ecran")"}}},
      {"son du partage reçu: rien", rien,
       lk::TrackSubscribed{nullptr, publication(TrackKind::audio, TrackSource::screen_share_audio), "b"}, {}},
      {"micro publié ouvert", rien, lk::TrackPublished{"b", publication(TrackKind::audio, TrackSource::microphone)},
       {{"muet", R"({"identite":"b","sorte":"audio","muet":false})"}}},
      {"caméra publiée coupée", rien,
       lk::TrackPublished{"b", publication(TrackKind::video, TrackSource::camera, true)},
       {{"muet", R"({"identite":"b","sorte":"video","muet":true})"}}},
      {"partage publié", rien, lk::TrackPublished{"b", publication(TrackKind::video, TrackSource::screen_share)}, {}},
      {"caméra retirée", rien, lk::TrackUnpublished{"b", publication(TrackKind::video, TrackSource::camera)},
       {{"muet", R"({"identite":"b","sorte":"video","muet":true})"}}},
      {"partage retiré", rien, lk::TrackUnpublished{"b", publication(TrackKind::video, TrackSource::screen_share)},
       {{"fin_video", R"("b#ecran")"}}},
      {"son du partage retiré", rien,
       lk::TrackUnpublished{"b", publication(TrackKind::audio, TrackSource::screen_share_audio)}, {}},
      {"mon micro coupé par le serveur", rien,
       lk::TrackMuted{"id-moi", publication(TrackKind::audio, TrackSource::microphone), true},
       {{"micro_coupe", "true"}, {"muet", R"({"identite":"id-moi","sorte":"audio","muet":true})"}}},
      {"caméra d'un autre coupée", rien, lk::TrackMuted{"b", publication(TrackKind::video, TrackSource::camera)},
       {{"muet", R"({"identite":"b","sorte":"video","muet":true})"}}},
      {"partage d'un autre en pause", rien,
       lk::TrackMuted{"b", publication(TrackKind::video, TrackSource::screen_share)}, {}},
      {"micro d'un autre rallumé", rien, lk::TrackUnmuted{"b", publication(TrackKind::audio, TrackSource::microphone)},
       {{"muet", R"({"identite":"b","sorte":"audio","muet":false})"}}},
      {"métadonnées", rien,
       lk::RoomMetadataChanged{"", R"({"enregistrement":true,"retranscription":true,"sous_titres":false})"},
       {{"enregistrement", "true"}, {"retranscription", R"({"actif":true,"sous_titres":false})"}}},
      {"métadonnées vides, enregistrement du serveur",
       [](faux::FausseSalle& s) { s.regler_info({.active_recording = true}); }, lk::RoomMetadataChanged{"x", ""},
       {{"enregistrement", "true"}, {"retranscription", R"({"actif":false,"sous_titres":false})"}}},
      {"salle mise à jour", rien,
       lk::RoomUpdated{{.metadata = R"({"retranscription":{"actif":true},"enregistrement":"true"})"}},
       {{"enregistrement", "false"}, {"retranscription", R"({"actif":false,"sous_titres":false})"}}},
      {"je parle", [](faux::FausseSalle& s) { s.regler_niveau_local(0.5f); },
       lk::ActiveSpeakersChanged{{"b", "id-moi"}}, {{"niveau", R"({"identite":"moi","niveau":0.5})"}}},
      {"je me tais", rien, lk::ActiveSpeakersChanged{{"b"}}, {{"niveau", R"({"identite":"moi","niveau":0.0})"}}},
      {"réaction coupée à 8 caractères", rien, donnees("reaction", dix_fetes, "b"),
       {{"reaction", R"({"identite":"b","emoji":"🎉🎉🎉🎉🎉🎉🎉🎉"})"}}},
      {"réaction en UTF-8 invalide", rien, donnees("reaction", "\xF0\x9F\x8E", "b"), {}},
      {"réaction sans expéditeur", rien, donnees("reaction", "👍"), {}},
      {"sous-titres du serveur", rien, donnees("sous-titres", "[1,2]"), {{"sous_titres", "[1,2]"}}},
      {"sous-titres d'un participant ordinaire", rien,
       donnees("sous-titres", R"({"nom":"Bob","texte":"faux"})", "b"), {}},
      {"sous-titres de l'agent",
       [](faux::FausseSalle& s) {
         // Captions with a sender pass only if the room lists that sender as an agent, so the
         // agent must be present before the event. The payload is parsed and written again: its
         // keys come out in another order than they came in.
         s.regler_participants({participant("b", "bob"), participant("g", "", {}, lk::ParticipantKind::agent)});
       },
       donnees("sous-titres", R"({"texte":"bonjour","nom":"Ana"})", "g"),
       {{"sous_titres", R"({"nom":"Ana","texte":"bonjour"})"}}},
      {"sous-titres illisibles", rien, donnees("sous-titres", "{"), {}},
      {"autre sujet", rien, donnees("chat", "{}", "b"), {}},
      {"sans sujet", rien, donnees(std::nullopt, "👍", "b"), {}},
      {"reconnexion", rien, lk::Reconnecting{}, {{"connexion", R"("reconnexion")"}}},
  };

  // Each event is followed by a marker, so that an event that sends nothing is seen sending nothing.
  const std::pair<std::string, std::string> marqueur{"connexion", R"("connecte")"};
  for (const auto& c : cas) {
    // The previous row ended on its marker, the last emission it could cause, so nothing late can
    // fall into the emptied record.
    emetteur.vider();
    // Must come before the push, since the event loop reads the room's state when it handles the
    // event.
    c.preparer(*s);
    s->evenements->push(c.evenement);
    s->evenements->push(lk::Reconnected{});
    // Waits for the expected emissions plus the marker. Events are handled in order, so an
    // unexpected emission would push the marker out of last place or change the list compared
    // below.
    ASSERT_TRUE(faux::attendre_que([&] { return emetteur.nombre() == c.attendues.size() + 1; })) << c.nom;
    auto recus = emetteur.copie();
    EXPECT_EQ(recus.back(), marqueur) << c.nom;
    recus.pop_back();
    EXPECT_EQ(recus, c.attendues) << c.nom;
  }
  // The state record follows the list the page got.
  EXPECT_EQ(suivis.back()->copie().participants, (std::map<std::string, std::string>{{"b", "bob"}}));

  // Removed by the server: the reason's name, then nothing more.
  emetteur.vider();
  s->evenements->push(lk::Disconnected{lk::DisconnectReason::participant_removed});
  ASSERT_TRUE(faux::attendre_que([&] { return emetteur.nombre() == 1; }));
  EXPECT_EQ(emetteur.copie()[0], (std::pair<std::string, std::string>{"deconnecte", R"("ParticipantRemoved")"}));
  s->evenements->push(lk::Reconnected{});
  // An absence cannot be waited for, so the loop gets a short while in which it could wrongly take
  // the event. That the event is still queued shows that the loop has ended.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s->evenements->size(), 1u);  // nobody reads the stream any more
  EXPECT_EQ(emetteur.nombre(), 1u);
  // The session stays until the page leaves.
  EXPECT_TRUE(session.session);
}

TEST(BoucleSalle, NomsDesRaisons) {
  // The position in this table is the numeric value of the reason, for example 4 for
  // ParticipantRemoved. A new reason needs its name at its own index and a higher loop bound.
  const char* noms[] = {"UnknownReason",   "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
                        "ParticipantRemoved", "RoomDeleted",  "StateMismatch",     "JoinFailure",
                        "Migration",       "SignalClose",     "RoomClosed",        "UserUnavailable",
                        "UserRejected",    "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
                        "AgentError"};
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(lk::reason_name(static_cast<lk::DisconnectReason>(i)), noms[i]) << i;
}

TEST(LecteursSalle, MainEtMetadonnees) {
  // Only digits with an optional plus sign are accepted; a minus, a space or a trailing letter
  // gives 0. The largest 64-bit value is kept, and one more gives 0 instead of wrapping around.
  const std::pair<const char*, std::uint64_t> mains[] = {
      {"1712345678901", 1712345678901},  {"+42", 42}, {"", 0},  {"+", 0}, {"-", 0}, {"-5", 0}, {"12a", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}, {" 1", 0},
  };
  for (const auto& [texte, attendu] : mains) EXPECT_EQ(salle::lire_main_depuis(texte), attendu) << texte;

  struct Meta {
    const char* texte;
    bool defaut, enregistrement, actif, sous_titres;
  };
  // Only a real JSON boolean counts. For recording, a missing key, the string "true" or unreadable
  // text returns the given default, while an explicit false overrides a default of true. The
  // transcription fields have no such default and fall back to false.
  const Meta metas[] = {
      {R"({"enregistrement":true,"retranscription":true,"sous_titres":false})", false, true, true, false},
      {R"({"enregistrement":false})", true, false, false, false},
      {R"({"enregistrement":"true","sous_titres":1})", true, true, false, false},
      {R"({"retranscription":{"actif":true}})", false, false, false, false},
      {"", true, true, false, false},
      {"[true]", false, false, false, false},
      {"pas du json", true, true, false, false},
  };
  for (const auto& m : metas) {
    EXPECT_EQ(salle::lire_enregistrement(m.texte, m.defaut), m.enregistrement) << m.texte;
    const auto r = salle::lire_retranscription(m.texte);
    EXPECT_EQ(r.actif, m.actif) << m.texte;
    EXPECT_EQ(r.sous_titres, m.sous_titres) << m.texte;
  }
}

// ---- the call's own controls ----

TEST_F(Salle, ControlesHorsReunionEtDerriereUneJonction) {
  const std::pair<const char*, pont::Json> commandes[] = {
      {"basculer_micro", {{"actif", true}}},
      {"basculer_camera", {{"actif", true}}},
      {"lever_main", {{"levee", true}}},
      {"reagir", {{"emoji", "👍"}}},
  };
  for (const auto& [commande, args] : commandes)
    EXPECT_EQ(texte(invoquer(commande, args)), "erreur: pas en réunion") << commande;
  // A refused argument gives its place in line back: the next command still runs.
  EXPECT_EQ(texte(invoquer("basculer_micro", {{"actif", "oui"}})).rfind("erreur: argument « actif » invalide", 0), 0u);
  // The argument is checked before the session, so the error names the argument even though no
  // conference is joined. Searching backwards from position 0 tests for a prefix only.
  EXPECT_EQ(texte(invoquer("reagir", pont::Json::object())).rfind("erreur: argument « emoji »", 0), 0u);

  // Sent while a join waits for the server: they act on the conference it makes.
  connecteur.porte = &porte;
  auto s = nouvelle_salle();
  auto jonction = lancer("rejoindre", arguments());
  auto micro = lancer("basculer_micro", {{"actif", false}});
  auto main = lancer("lever_main", {{"levee", true}});
  ASSERT_TRUE(faux::attendre_que([&] { return connecteur.nombre_appels() == 1; }));
  // The join holds the lock while it connects; the microphone and hand commands wait behind it
  // instead of failing because no conference exists yet.
  EXPECT_EQ(session.verrou.en_attente(), 2u);
  porte.ouvrir();
  ASSERT_EQ(jonction.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(micro.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(main.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(texte(micro.get()), "false");
  EXPECT_EQ(texte(main.get()), "true");
  // The microphone was switched off by a command sent before its track existed, so it acted on the
  // track the join then published.
  EXPECT_TRUE(s->publications().at(1).piste->muted());
  EXPECT_EQ(s->attributs_envoyes().size(), 1u);

  // Behind a join that fails: no conference is left to act on.
  EXPECT_EQ(texte(invoquer("quitter", pont::Json::object())), "null");
  auto echec = lancer("rejoindre", arguments());  // no room left to hand out: refused
  // Sent before the refusal is known. It runs once the join has given up the lock, and must then
  // find no session.
  auto apres = lancer("reagir", {{"emoji", "👍"}});
  ASSERT_EQ(apres.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(texte(echec.get()), "erreur: connexion au serveur média impossible : refusé par le serveur");
  EXPECT_EQ(texte(apres.get()), "erreur: pas en réunion");
}

// In test mode the sources run for the whole conference, so switching a device only mutes or
// unmutes its track.
TEST_F(Salle, MicroEtCameraEnModeTest) {
  auto s = nouvelle_salle();
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);
  const auto camera = s->publications().at(0).piste;
  const auto micro = s->publications().at(1).piste;

  // Off twice: the second changes nothing and reads the same state back.
  EXPECT_EQ(texte(invoquer("basculer_micro", {{"actif", false}})), "false");
  EXPECT_EQ(texte(invoquer("basculer_micro", {{"actif", false}})), "false");
  EXPECT_TRUE(micro->muted());
  EXPECT_EQ(texte(invoquer("basculer_micro", {{"actif", true}})), "true");
  EXPECT_FALSE(micro->muted());

  // The test pattern keeps feeding the track: only its mute changes, no capture starts.
  EXPECT_EQ(texte(invoquer("basculer_camera", {{"actif", false}})), "false");
  EXPECT_TRUE(camera->muted());
  EXPECT_EQ(texte(invoquer("basculer_camera", {{"actif", true}})), "true");
  EXPECT_FALSE(camera->muted());
  EXPECT_TRUE(captures.empty());
  EXPECT_FALSE(session.session->capture);
  EXPECT_FALSE(micro->muted());  // each command touches its own track only
}

TEST_F(Salle, CameraHorsModeTestDemarreEtRendLaCapture) {
  mode_test = false;
  auto s = nouvelle_salle();
  auto args = arguments();
  args["camera"] = "2";
  ASSERT_EQ(invoquer("rejoindre", args).sorte(), pont::Reponse::Sorte::Json);
  const auto camera = s->publications().at(0).piste;
  // The request did not ask for the camera, so the track exists but is muted; the commands below
  // only unmute it and feed it.
  ASSERT_TRUE(camera->muted());
  ASSERT_TRUE(captures.empty());

  // On twice: one capture, on the chosen camera, feeding the published track's source.
  EXPECT_EQ(texte(invoquer("basculer_camera", {{"actif", true}})), "true");
  EXPECT_EQ(texte(invoquer("basculer_camera", {{"actif", true}})), "true");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].camera, "2");
  EXPECT_FALSE(camera->muted());
  EXPECT_TRUE(session.session->capture);

  // Off: the capture's thread has stopped once the answer comes.
  EXPECT_EQ(texte(invoquer("basculer_camera", {{"actif", false}})), "false");
  EXPECT_TRUE(captures[0].arret->load());
  EXPECT_TRUE(camera->muted());
  EXPECT_FALSE(session.session->capture);

  // On again: a new capture, on the camera chosen meanwhile; the same track resumes.
  session.session->id_camera = "5";  // as a device switch under the lock leaves it
  EXPECT_EQ(texte(invoquer("basculer_camera", {{"actif", true}})), "true");
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[1].camera, "5");
  EXPECT_FALSE(captures[1].arret->load());
  // Switching the camera on again reuses the published track instead of publishing a third one.
  EXPECT_EQ(s->publications().size(), 2u);
  EXPECT_FALSE(camera->muted());
}

TEST_F(Salle, LeverLaMainNEnvoieQueMain) {
  auto s = nouvelle_salle();
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);
  // A role the server gave: never sent back by this program.
  s->regler_attributs_locaux({{"role", "cohote"}, {"main", "1"}});

  // The same unit as the hand's value, milliseconds since 1970, so the readings before and after
  // bound it exactly.
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto avant = ms();
  EXPECT_EQ(texte(invoquer("lever_main", {{"levee", true}})), "true");
  const auto apres = ms();
  EXPECT_EQ(texte(invoquer("lever_main", {{"levee", false}})), "false");
  s->echec_attributs = "request timeout";
  EXPECT_EQ(texte(invoquer("lever_main", {{"levee", true}})), "erreur: request timeout");

  const auto envoyes = s->attributs_envoyes();
  // Three, since the fake records the write that fails as well as the two that succeed.
  ASSERT_EQ(envoyes.size(), 3u);
  for (const auto& a : envoyes) EXPECT_EQ(a.size(), 1u) << "only the hand is written";
  const std::string levee = envoyes[0].at("main");
  // Thirteen digits is the length of a present-day time in milliseconds; seconds would give ten.
  // The digit check also keeps stoll from throwing on the lines below.
  ASSERT_EQ(levee.size(), 13u) << levee;
  ASSERT_TRUE(std::all_of(levee.begin(), levee.end(), [](char c) { return c >= '0' && c <= '9'; })) << levee;
  EXPECT_GE(std::stoll(levee), avant);
  EXPECT_LE(std::stoll(levee), apres);
  EXPECT_EQ(envoyes[1].at("main"), "");
  // Writing an empty value removed "main" from the local attributes, the failed write left nothing
  // behind, and the role was untouched throughout.
  EXPECT_EQ(s->local_attributes(), (lk::Attributes{{"role", "cohote"}}));
}

TEST(SignauxSalle, ValeurDeLaMain) {
  using horloge = std::chrono::system_clock;
  // The microseconds are cut, not rounded: 1700000000123.999 ms becomes 1700000000123.
  EXPECT_EQ(salle::signaux::valeur_main(true, horloge::time_point(1'700'000'000'123'999us)), "1700000000123");
  EXPECT_EQ(salle::signaux::valeur_main(false, horloge::time_point(1'700'000'000'123'999us)), "");
  // A clock before 1970 (or at its very start) still raises the hand.
  EXPECT_EQ(salle::signaux::valeur_main(true, horloge::time_point(-5s)), "1");
  // 0.4 ms is cut to 0 and then raised to 1, the smallest value written for a raised hand, so it
  // stays distinct from the 0 that the reader returns for text it cannot read.
  EXPECT_EQ(salle::signaux::valeur_main(true, horloge::time_point(400us)), "1");
  // What this program writes, its readers take back.
  EXPECT_EQ(salle::lire_main_depuis(salle::signaux::valeur_main(true, horloge::time_point(42ms))), 42u);
}

TEST_F(Salle, ReagirEnvoieHuitCaracteresATous) {
  auto s = nouvelle_salle();
  ASSERT_EQ(invoquer("rejoindre", arguments()).sorte(), pont::Reponse::Sorte::Json);
  // Characters are counted as code points: the skin tone after the last thumb is one of its own,
  // which makes exactly eight in the second case. The empty text is not refused; it is sent as it
  // is.
  const std::pair<std::string, std::string> cas[] = {
      {"😀😁😂🤣😃😄😅😆😉😊", "😀😁😂🤣😃😄😅😆"},  // ten: the first eight
      {"éàüß€😀👍🏽", "éàüß€😀👍🏽"},                // eight characters of 2 to 4 bytes: all kept
      {"👍", "👍"},
      {"", ""},
  };
  for (const auto& [emoji, envoye] : cas) EXPECT_EQ(texte(invoquer("reagir", {{"emoji", emoji}})), "null") << emoji;
  s->echec_donnees = "canal de données indisponible";
  EXPECT_EQ(texte(invoquer("reagir", {{"emoji", "👍"}})), "erreur: canal de données indisponible");

  const auto envoyes = s->donnees_envoyees();
  // One more than the cases, because the fake also records the send that failed.
  ASSERT_EQ(envoyes.size(), std::size(cas) + 1);
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    EXPECT_EQ(envoyes[i].texte, cas[i].second);
    // The same topic that the event table uses for incoming reactions, so what one client sends
    // another can read.
    EXPECT_EQ(envoyes[i].options.topic, "reaction");
    EXPECT_TRUE(envoyes[i].options.reliable);
    // An empty destination list addresses everyone in the room.
    EXPECT_TRUE(envoyes[i].options.destination_identities.empty());
  }
}
