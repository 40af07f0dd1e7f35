// The platform audio module against a private PulseAudio server: null sinks stand for the
// speakers, remap sources over their monitors for the microphones, so what plays into a sink
// comes back out of "its" microphone and every path can be checked by the tone it carries.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <numbers>
#include <thread>

#include "capture_journal.hpp"
#include "plateforme/livekit/audio_module.hpp"
#include "plateforme/livekit/elements_crees.hpp"
#include "plateforme/livekit/serveur_pulse.hpp"

extern char** environ;

using namespace std::chrono_literals;
using namespace plateforme::livekit;

namespace {

constexpr int FREQUENCE = 48000;
// 300 ms: enough periods of every test tone for the measure, short enough for a quick suite.
constexpr std::size_t MESURE = 14400;

// ---- signal measures ----

// Share of the signal's energy at `frequence` (Goertzel): near 1 for a clean tone of that pitch,
// near 0 for another pitch, and well below 1 once samples are lost or garbled.
double purete(const std::vector<std::int16_t>& x, double frequence) {
  const double w = 2 * std::numbers::pi * frequence / FREQUENCE;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energie = 0;
  for (auto v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energie += double(v) * v;
  }
  if (energie == 0) return 0;
  const double puissance = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * puissance / (double(x.size()) * energie);
}

// The median of the purities of 50 ms windows. A stutter of a loaded machine (a late frame, a
// listener that overran) leaves a gap and a jump in phase, and the jump alone can cancel a long
// window's measure; it spoils one window or two, not the median. Another tone or silence keeps
// every window near 0.
double purete_mediane(const std::vector<std::int16_t>& x, double frequence) {
  constexpr std::size_t FENETRE = 2400;
  std::vector<double> fenetres;
  for (std::size_t i = 0; i + FENETRE <= x.size(); i += FENETRE)
    fenetres.push_back(purete({x.begin() + static_cast<std::ptrdiff_t>(i), x.begin() + static_cast<std::ptrdiff_t>(i + FENETRE)}, frequence));
  if (fenetres.empty()) return 0;
  std::nth_element(fenetres.begin(), fenetres.begin() + static_cast<std::ptrdiff_t>(fenetres.size() / 2), fenetres.end());
  return fenetres[fenetres.size() / 2];
}

double efficace(const std::vector<std::int16_t>& x) {
  double e = 0;
  for (auto v : x) e += double(v) * v;
  return x.empty() ? 0 : std::sqrt(e / double(x.size()));
}

bool attendre(const std::function<bool()>& etat, std::chrono::milliseconds borne = 5s) {
  const auto fin = std::chrono::steady_clock::now() + borne;
  while (!etat()) {
    if (std::chrono::steady_clock::now() >= fin) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One environment variable set for a scope, as it was after.
class VariableEnv {
 public:
  VariableEnv(const char* nom, const std::string& valeur) : nom_(nom) {
    if (const char* v = std::getenv(nom)) avant_ = v;
    setenv(nom, valeur.c_str(), 1);
  }
  ~VariableEnv() {
    if (avant_)
      setenv(nom_, avant_->c_str(), 1);
    else
      unsetenv(nom_);
  }
  VariableEnv(const VariableEnv&) = delete;
  VariableEnv& operator=(const VariableEnv&) = delete;

 private:
  const char* nom_;
  std::optional<std::string> avant_;
};

// ---- pipelines of the test itself, beside the module ----

class Pipeline {
 public:
  explicit Pipeline(const std::string& description) {
    GError* erreur = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &erreur);
    if (erreur) {
      ADD_FAILURE() << description << " : " << erreur->message;
      g_error_free(erreur);
    }
    // Live: playing at once, the first samples come when they come.
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Pipeline() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

 protected:
  GstElement* pipeline_ = nullptr;
};

// A tone played into a sink, the way another program would.
struct Son : Pipeline {
  Son(const std::string& sink, int hertz)
      : Pipeline("audiotestsrc is-live=true volume=0.3 freq=" + std::to_string(hertz) +
                 " ! audio/x-raw,rate=48000,channels=1 ! pulsesink device=" + sink) {}
};

// What a sink plays, heard on its monitor.
struct Ecoute : Pipeline {
  explicit Ecoute(const std::string& sink)
      : Pipeline("pulsesrc device=" + sink +
                 ".monitor ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                 "appsink name=sortie sync=false max-buffers=400 drop=true") {}

  // The next `n` samples heard from now on (what was queued before is dropped); fewer if the
  // sink stays silent past the bound.
  std::vector<std::int16_t> echantillons(std::size_t n) {
    std::vector<std::int16_t> out;
    if (!pipeline_) return out;
    GstElement* sortie = gst_bin_get_by_name(GST_BIN(pipeline_), "sortie");
    while (GstSample* vieux = gst_app_sink_try_pull_sample(GST_APP_SINK(sortie), 0)) gst_sample_unref(vieux);
    const auto fin = std::chrono::steady_clock::now() + 5s;
    while (out.size() < n && std::chrono::steady_clock::now() < fin) {
      GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sortie), 100 * GST_MSECOND);
      if (!s) continue;
      GstMapInfo map;
      GstBuffer* b = gst_sample_get_buffer(s);
      if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        const auto* v = reinterpret_cast<const std::int16_t*>(map.data);
        out.insert(out.end(), v, v + map.size / 2);
        gst_buffer_unmap(b, &map);
      }
      gst_sample_unref(s);
    }
    gst_object_unref(sortie);
    out.resize(std::min(out.size(), n));
    return out;
  }
};

// The module's recording as a track would take it.
class Prise : public detail::AudioSink {
 public:
  void deliver(const AudioFrame& frame) override {
    std::lock_guard lock(mutex_);
    if (frame.samples.size() != 480 || frame.sample_rate != FREQUENCE || frame.channels != 1) ++trames_mal_formees_;
    recu_.insert(recu_.end(), frame.samples.begin(), frame.samples.end());
  }
  bool has_room() const override { return true; }

  // The next `n` samples from now on; fewer when the recording stalls past the bound.
  std::vector<std::int16_t> echantillons(std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      recu_.clear();
    }
    const auto fin = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < fin) {
      {
        std::lock_guard lock(mutex_);
        if (recu_.size() >= n) return {recu_.begin(), recu_.begin() + static_cast<std::ptrdiff_t>(n)};
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex_);
    return recu_;
  }
  int trames_mal_formees() {
    std::lock_guard lock(mutex_);
    return trames_mal_formees_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> recu_;
  int trames_mal_formees_ = 0;
};

// A remote track's decoded audio: 10 ms frames of a tone, `paquet` frames at a time (network
// bursts), at the real-time pace on average.
class Emission {
 public:
  Emission(std::shared_ptr<detail::AudioSink> entree, int hertz, int paquet = 1)
      : fil_([this, entree = std::move(entree), hertz, paquet] {
          std::size_t n = 0;
          auto prochain = std::chrono::steady_clock::now();
          while (!fin_) {
            for (int p = 0; p < paquet; ++p) {
              AudioFrame f;
              for (int i = 0; i < 480; ++i, ++n)
                f.samples.push_back(static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * hertz * double(n) / FREQUENCE)));
              entree->deliver(f);
            }
            prochain += 10ms * paquet;
            std::this_thread::sleep_until(prochain);
          }
        }) {}
  ~Emission() {
    fin_ = true;
    fil_.join();
  }

 private:
  std::atomic<bool> fin_{false};
  std::thread fil_;
};

// A measure of a signal once a sound is there and has settled (a stream's start can stutter),
// within a bound: a sound that never comes gives a measure of silence.
template <class Source>
std::vector<std::int16_t> mesure_du_son(Source& source) {
  const auto fin = std::chrono::steady_clock::now() + 3s;
  while (efficace(source.echantillons(480)) < 1000 && std::chrono::steady_clock::now() < fin) {
  }
  source.echantillons(4800);
  return source.echantillons(MESURE);
}

// The best of up to `essais` measures, stopping at the first over `seuil`: a stall of a loaded
// machine spoils one measure, a sound lost or routed elsewhere spoils them all.
double meilleure(const std::function<double()>& mesure, double seuil, int essais = 3) {
  double m = mesure();
  for (int i = 1; i < essais && m <= seuil; ++i) m = std::max(m, mesure());
  return m;
}

// Routing checks take a tone as heard when most of its energy is at its pitch (purete_mediane).
constexpr double ENTENDU = 0.6;

template <class Source>
double entendu(Source& source, double frequence) {
  return meilleure([&] { return purete_mediane(mesure_du_son(source), frequence); }, ENTENDU);
}

AudioProcessing sans_traitement() { return {.echo_cancellation = false, .noise_suppression = false, .auto_gain_control = false}; }

class ModuleAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    serveur_ = new ServeurPulse({
        "module-null-sink sink_name=hp_salon rate=48000 sink_properties='device.description=\"Haut-parleur Salon\"'",
        "module-null-sink sink_name=hp_casque rate=48000 sink_properties='device.description=\"Casque\"'",
        "module-remap-source source_name=micro_salon master=hp_salon.monitor "
        "source_properties='device.description=\"Micro du salon\"'",
        "module-remap-source source_name=micro_casque master=hp_casque.monitor "
        "source_properties='device.description=\"Micro du casque\"'"});
    ASSERT_TRUE(serveur_->pret()) << "pulseaudio ne démarre pas :\n" << serveur_->journal();
    const char* avant = std::getenv("PULSE_SERVER");
    if (avant) ancien_serveur_ = avant;
    setenv("PULSE_SERVER", serveur_->adresse().c_str(), 1);
    // Listening all along: an idle null sink renders in blocks of seconds, a listener keeps it
    // at a few milliseconds.
    salon_ = new Ecoute("hp_salon");
    casque_ = new Ecoute("hp_casque");
    ASSERT_FALSE(salon_->echantillons(480).empty());
    ASSERT_FALSE(casque_->echantillons(480).empty());
  }
  static void TearDownTestSuite() {
    delete salon_;
    delete casque_;
    if (ancien_serveur_)
      setenv("PULSE_SERVER", ancien_serveur_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
    delete serveur_;
    serveur_ = nullptr;
  }
  void SetUp() override {
    // The suite's set-up may have stopped half-way: nothing of it is used unless all of it is there.
    ASSERT_TRUE(serveur_ && salon_ && casque_) << "mise en place de la suite incomplète";
    ASSERT_TRUE(serveur_->pret(0ms)) << "le serveur PulseAudio de test ne répond plus";
  }

  static inline ServeurPulse* serveur_ = nullptr;
  static inline std::optional<std::string> ancien_serveur_;
  static inline Ecoute* salon_ = nullptr;
  static inline Ecoute* casque_ = nullptr;
};

TEST_F(ModuleAudio, ListeLesPeripheriquesDuServeurParIndice) {
  auto module = AudioModule::obtain();
  // The monitors of the sinks are the machine's own output, not microphones: they stay out.
  ASSERT_EQ(module->recording_device_count(), 2);
  ASSERT_EQ(module->playout_device_count(), 2);
  struct Attendu {
    int indice;
    std::string id, nom;
  };
  for (const auto& [indice, id, nom] : {Attendu{0, "micro_salon", "Micro du salon"}, Attendu{1, "micro_casque", "Micro du casque"}}) {
    const auto d = module->recording_device(indice);
    ASSERT_TRUE(d) << indice;
    EXPECT_EQ(d->id, id);
    EXPECT_EQ(d->name, nom);
  }
  for (const auto& [indice, id, nom] : {Attendu{0, "hp_salon", "Haut-parleur Salon"}, Attendu{1, "hp_casque", "Casque"}}) {
    const auto d = module->playout_device(indice);
    ASSERT_TRUE(d) << indice;
    EXPECT_EQ(d->id, id);
    EXPECT_EQ(d->name, nom);
  }
  for (int hors : {-1, 2, 1000}) {
    EXPECT_FALSE(module->recording_device(hors)) << hors;
    EXPECT_FALSE(module->playout_device(hors)) << hors;
  }
}

TEST_F(ModuleAudio, UnSeulModuleParProcessusTantQuUnePoigneeVit) {
  auto premier = AudioModule::obtain();
  auto second = AudioModule::obtain();
  EXPECT_EQ(premier, second);
  // A selection made through one handle is the other's too: the recording then starts on it.
  premier->set_processing(sans_traitement());
  premier->select_recording_device("micro_casque");
  Son son("hp_casque", 700);
  auto prise = std::make_shared<Prise>();
  second->recording_source()->attach(prise);
  second->begin_use();
  EXPECT_GT(entendu(*prise, 700), ENTENDU);
  second->end_use();
  second->recording_source()->detach(prise.get());
  premier.reset();
  second.reset();
  // All handles gone, the next one is a fresh module that still sees the server.
  EXPECT_EQ(AudioModule::obtain()->playout_device_count(), 2);
}

TEST_F(ModuleAudio, UnIdInconnuOuDUnAutreGenreEstRefuse) {
  auto module = AudioModule::obtain();
  // The empty id is the server's default device ("Par défaut" in a call).
  EXPECT_NO_THROW(module->select_recording_device(""));
  EXPECT_NO_THROW(module->select_playout_device(""));
  for (const std::string id : {"inconnu", "hp_salon", "hp_salon.monitor", "index:2", "index:-1", "index:", "index:1x",
                               "index: 1", "MICRO_SALON"}) {
    try {
      module->select_recording_device(id);
      ADD_FAILURE() << "micro accepté : '" << id << "'";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Device not found") << id;
    }
  }
  for (const std::string id : {"inconnu", "micro_salon", "hp_casque.monitor", "index:2"}) {
    try {
      module->select_playout_device(id);
      ADD_FAILURE() << "haut-parleur accepté : '" << id << "'";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Device not found") << id;
    }
  }
}

TEST_F(ModuleAudio, LeMicroChoisiDonneDesTramesDe10msAuBonSon) {
  Son salon("hp_salon", 440);
  Son casque("hp_casque", 1000);
  auto module = AudioModule::obtain();
  module->set_processing(sans_traitement());
  module->select_recording_device("micro_casque");
  auto prise = std::make_shared<Prise>();
  module->recording_source()->attach(prise);
  module->begin_use();
  auto recu = mesure_du_son(*prise);
  EXPECT_GT(efficace(recu), 1000);
  EXPECT_LT(purete(recu, 440), 0.05);
  EXPECT_GT(entendu(*prise, 1000), ENTENDU);

  // Switched while recording, by either form of id: the other microphone is heard at once.
  struct Cas {
    std::string id;
    int hertz;
  };
  for (const auto& [id, hertz] : {Cas{"index:0", 440}, Cas{"micro_casque", 1000}, Cas{"micro_salon", 440}}) {
    module->select_recording_device(id);
    prise->echantillons(2400);  // what was on its way from the previous device
    EXPECT_GT(entendu(*prise, hertz), ENTENDU) << id;
  }
  module->end_use();
  module->recording_source()->detach(prise.get());
  EXPECT_EQ(prise->trames_mal_formees(), 0);
}

TEST_F(ModuleAudio, LeSonDistantSortParLeHautParleurChoisiEtLeSuitQuandIlChange) {
  auto& salon = *salon_;
  auto& casque = *casque_;
  auto module = AudioModule::obtain();
  module->select_playout_device("hp_casque");
  module->begin_use();
  auto entree = module->playout_input();
  {
    Emission emission(entree, 660);
    EXPECT_GT(entendu(casque, 660), ENTENDU);
    EXPECT_LT(efficace(salon.echantillons(MESURE)), 50);

    module->select_playout_device("index:0");
    EXPECT_GT(entendu(salon, 660), ENTENDU);
    EXPECT_LT(efficace(casque.echantillons(MESURE)), 50);
  }
  entree.reset();
  module->end_use();
}

TEST_F(ModuleAudio, DesTramesArriveesParPaquetsSortentSansTrou) {
  auto& casque = *casque_;
  auto module = AudioModule::obtain();
  module->select_playout_device("hp_casque");
  module->begin_use();
  auto entree = module->playout_input();
  {
    Emission emission(entree, 500, 8);
    // Frames lost at every burst spoil every window, not only one. Up to ten measures: at load the
    // playout or the test's server stalls now and then, which neither the test's sender nor its
    // listener can see (seen at 0.89 with both on time).
    EXPECT_GT(meilleure([&] { return purete(mesure_du_son(casque), 500); }, 0.95, 10), 0.95);
  }
  entree.reset();
  module->end_use();
}

TEST_F(ModuleAudio, UnServeurQuiDisparaitEnCoursEstSignaleEtJournalise) {
  // A server of this test's own, stopped while the module plays and records on it.
  ServeurPulse autre({"module-null-sink sink_name=hp_autre rate=48000"});
  ASSERT_TRUE(autre.pret()) << autre.journal();
  VariableEnv serveur("PULSE_SERVER", autre.adresse());
  essais::CaptureJournal journal("libwebrtc");
  auto module = AudioModule::obtain();
  module->begin_use();
  auto entree = module->playout_input();
  {
    Emission emission(entree, 660);
    auto prise = std::make_shared<Prise>();
    module->recording_source()->attach(prise);
    EXPECT_FALSE(prise->echantillons(4800).empty()) << "l'enregistrement ne démarre pas";
    EXPECT_FALSE(module->failure());
    autre.arreter();
    EXPECT_TRUE(attendre([&] { return module->failure().has_value(); })) << "la fin du serveur passe inaperçue";
    if (const auto echec = module->failure()) {
      const std::string texte = echec->what();
      EXPECT_TRUE(texte == "Audio operation failed: playout failed" || texte == "Audio operation failed: recording failed")
          << texte;
    }
    // Both pipelines lost their device, and each says so.
    EXPECT_TRUE(attendre([&] {
      const auto t = journal.texte();
      return t.find("sortie audio : ") != std::string::npos && t.find("entrée audio : ") != std::string::npos;
    })) << journal.texte();
    module->recording_source()->detach(prise.get());
  }
  entree.reset();
  module->end_use();
}

TEST_F(ModuleAudio, DesReglagesChangesALArretServentAuDemarrageSuivant) {
  ElementsCrees processeurs("webrtcdsp");
  auto module = AudioModule::obtain();
  module->begin_use();
  module->end_use();
  module->set_processing({.echo_cancellation = true, .noise_suppression = false, .auto_gain_control = false});
  module->begin_use();
  EXPECT_EQ(processeurs.nombre(), 1u) << "one processor, kept between two uses";
  EXPECT_TRUE(processeurs.booleen("echo-cancel"));
  EXPECT_FALSE(processeurs.booleen("noise-suppression"));
  EXPECT_FALSE(processeurs.booleen("gain-control"));
  module->end_use();
}

TEST_F(ModuleAudio, SansServeurLeModuleNeSObtientPas) {
  {
    VariableEnv nulle_part("PULSE_SERVER", "unix:/nulle-part/pulse-native");
    try {
      AudioModule::obtain();
      ADD_FAILURE() << "module obtenu sans serveur";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Failed to initialize platform audio");
    }
  }
  // The failure leaves nothing behind: with the server back, the module comes.
  EXPECT_EQ(AudioModule::obtain()->recording_device_count(), 2);
}

}  // namespace
