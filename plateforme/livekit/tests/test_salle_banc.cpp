// Our client and the official LiveKit client in one room of the bench's stand-in server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include "banc.hpp"
#include "plateforme/livekit/room.hpp"
#include "serveur_signal.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;
using essais::executer;
using essais::Json;

namespace {

// Everything the room announces, kept for the test to wait on.
class Evenements {
 public:
  Evenements(plateforme::Runtime& runtime, std::unique_ptr<RoomEvents> flux) : flux_(std::move(flux)) {
    boost::asio::co_spawn(runtime.executeur(), lire(this), boost::asio::detached);
  }
  ~Evenements() {
    std::unique_lock verrou(m_);
    cv_.wait_for(verrou, 6s, [&] { return fini_; });
  }

  template <class T>
  std::optional<T> attendre(std::function<bool(const T&)> accepte = [](const T&) { return true; },
                            std::chrono::milliseconds delai = 20s) {
    std::unique_lock verrou(m_);
    std::optional<T> trouve;
    cv_.wait_for(verrou, delai, [&] {
      for (auto it = recus_.begin(); it != recus_.end(); ++it) {
        if (auto* e = std::get_if<T>(&*it); e && accepte(*e)) {
          trouve = *e;
          recus_.erase(it);
          return true;
        }
      }
      return false;
    });
    return trouve;
  }

  bool attendre_fin(std::chrono::milliseconds delai = 10s) {
    std::unique_lock verrou(m_);
    return cv_.wait_for(verrou, delai, [&] { return fini_; });
  }
  bool a_recu_deconnexion() {
    std::lock_guard verrou(m_);
    for (auto& e : tous_)
      if (std::holds_alternative<Disconnected>(e)) return true;
    return false;
  }

 private:
  static plateforme::Tache<void> lire(Evenements* self) {
    while (auto e = co_await self->flux_->next()) {
      std::lock_guard verrou(self->m_);
      self->recus_.push_back(*e);
      self->tous_.push_back(*e);
      self->cv_.notify_all();
    }
    std::lock_guard verrou(self->m_);
    self->fini_ = true;
    self->cv_.notify_all();
  }

  std::unique_ptr<RoomEvents> flux_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<RoomEvent> recus_;
  std::vector<RoomEvent> tous_;
  bool fini_ = false;
};

// A moving pattern pushed at 30 fps, as a camera would.
class MireVideo {
 public:
  explicit MireVideo(std::shared_ptr<VideoSource> source)
      : fil_([this, source] {
          for (int n = 0; !arret_; ++n) {
            VideoFrame f(source->width(), source->height());
            for (int y = 0; y < f.height(); ++y)
              std::memset(f.data_y() + y * f.stride_y(), (y + n * 4) & 0xff, static_cast<std::size_t>(f.width()));
            std::memset(f.data_u(), 90, static_cast<std::size_t>(f.stride_u() * f.chroma_height()));
            std::memset(f.data_v(), 160, static_cast<std::size_t>(f.stride_v() * f.chroma_height()));
            source->capture_frame(f, n * 33'333);
            std::this_thread::sleep_for(33ms);
          }
        }) {}
  ~MireVideo() {
    arret_ = true;
    fil_.join();
  }

 private:
  std::atomic<bool> arret_{false};
  std::thread fil_;
};

// A continuous tone in 10 ms frames, paced by the clock.
class Tonalite {
 public:
  Tonalite(std::shared_ptr<AudioSource> source, double frequence)
      : fil_([this, source, frequence] {
          const auto debut = std::chrono::steady_clock::now();
          double phase = 0;
          for (int n = 0; !arret_; ++n) {
            AudioFrame f;
            f.samples.resize(480);
            for (auto& e : f.samples) {
              e = static_cast<std::int16_t>(8000 * std::sin(phase));
              phase = std::fmod(phase + 2 * M_PI * frequence / 48000, 2 * M_PI);
            }
            source->push_frame(f);
            std::this_thread::sleep_until(debut + (n + 1) * 10ms);
          }
        }) {}
  ~Tonalite() {
    arret_ = true;
    fil_.join();
  }

 private:
  std::atomic<bool> arret_{false};
  std::thread fil_;
};

double frequence(const std::vector<std::int16_t>& e) {
  int passages = 0;
  for (std::size_t i = 1; i < e.size(); ++i)
    if (e[i - 1] < 0 && e[i] >= 0) ++passages;
  return e.empty() ? 0 : passages * 48000.0 / static_cast<double>(e.size());
}

class SalleBanc : public ::testing::Test {
 protected:
  plateforme::Runtime runtime{4, 4};
};

TEST_F(SalleBanc, RencontreLeClientOfficiel) {
  essais::ServeurLiveKit serveur;
  essais::PairOfficiel officiel(serveur.url(), "officiel", "salle-essai");
  ASSERT_TRUE(officiel.attendre("pret", 30s)) << "le client officiel n'a pas rejoint";

  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("natif", "salle-essai")));
  auto& salle = *connexion.room;
  Evenements evenements(runtime, std::move(connexion.events));
  EXPECT_EQ(salle.local_identity(), "natif");
  ASSERT_TRUE(salle.remote_participant("officiel"));

  auto camera = std::make_shared<VideoSource>(1280, 720);
  MireVideo mire(camera);
  auto piste_camera = LocalTrack::video("camera", camera);
  const auto pub_camera = executer(runtime, salle.publish_track(piste_camera, {.source = TrackSource::camera}));
  EXPECT_EQ(pub_camera.info.source, TrackSource::camera);
  EXPECT_FALSE(pub_camera.sid.empty());

  auto micro = std::make_shared<AudioSource>(48000, 1, 100);
  Tonalite tonalite(micro, 660);
  auto piste_micro = LocalTrack::audio("micro", micro);
  executer(runtime, salle.publish_track(piste_micro, {.source = TrackSource::microphone}));

  // Our media at the official client.
  // The stand-in forwards our best simulcast layer once it flows: the full size.
  const auto video = officiel.attendre(
      [](const Json& j) { return j["evt"] == "video" && j["identite"] == "natif" && j["largeur"] == 1280; }, 30s);
  ASSERT_TRUE(video) << "notre vidéo n'est pas arrivée en 1280 × 720";
  EXPECT_EQ((*video)["hauteur"], 720);
  const auto audio = officiel.attendre([](const Json& j) { return j["evt"] == "audio" && j["identite"] == "natif"; }, 30s);
  ASSERT_TRUE(audio) << "notre son n'est pas arrivé";
  EXPECT_NEAR((*audio)["frequence"].get<double>(), 660, 15);

  // The official client's media in our native streams.
  std::shared_ptr<RemoteTrack> sa_video, son_audio;
  for (int i = 0; i < 2; ++i) {
    auto abonne = evenements.attendre<TrackSubscribed>();
    ASSERT_TRUE(abonne) << "pas d'abonnement aux pistes du client officiel";
    EXPECT_EQ(abonne->participant_identity, "officiel");
    (abonne->track->kind() == TrackKind::video ? sa_video : son_audio) = abonne->track;
  }
  ASSERT_TRUE(sa_video && son_audio);
  VideoStream flux_video(sa_video);
  auto image = executer(runtime, flux_video.next());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 320);
  EXPECT_EQ(image->height(), 240);
  AudioStream flux_audio(son_audio);
  std::vector<std::int16_t> echantillons;
  for (int i = 0; i < 150; ++i) {
    auto trame = executer(runtime, flux_audio.next());
    ASSERT_TRUE(trame);
    ASSERT_EQ(trame->samples.size(), 480u);
    if (i >= 50) echantillons.insert(echantillons.end(), trame->samples.begin(), trame->samples.end());
  }
  EXPECT_NEAR(frequence(echantillons), 440, 15);
  const auto stats = executer(runtime, sa_video->stats());
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_GT(stats[0].packets_received, 0u);
  EXPECT_GT(stats[0].frames_decoded, 0u);
  EXPECT_EQ(stats[0].frame_width, 320u);

  // A reaction both ways, with topic and sender.
  const std::string pouce = "\xF0\x9F\x91\x8D";
  executer(runtime, salle.publish_data(std::vector<std::uint8_t>(pouce.begin(), pouce.end()), {.topic = "reaction"}));
  const auto recue = officiel.attendre("donnees");
  ASSERT_TRUE(recue);
  EXPECT_EQ((*recue)["sujet"], "reaction");
  EXPECT_EQ((*recue)["texte"], pouce);
  EXPECT_EQ((*recue)["de"], "natif");
  officiel.commander({{"cmd", "donnees"}, {"sujet", "reaction"}, {"texte", "\xF0\x9F\x8E\x89"}});
  const auto donnees = evenements.attendre<DataReceived>();
  ASSERT_TRUE(donnees);
  EXPECT_EQ(donnees->topic, "reaction");
  EXPECT_EQ(donnees->sender_identity, "officiel");
  EXPECT_EQ(std::string(donnees->payload.begin(), donnees->payload.end()), "\xF0\x9F\x8E\x89");

  // An attribute of ours, seen by the official client.
  executer(runtime, salle.set_attributes({{"main", "1700000000000"}}));
  EXPECT_EQ(salle.local_attributes().at("main"), "1700000000000");
  const auto attributs = officiel.attendre([](const Json& j) {
    return j["evt"] == "attributs" && j["identite"] == "natif" && j["attributs"].value("main", "") == "1700000000000";
  });
  EXPECT_TRUE(attributs) << "attribut non vu par le client officiel";

  // Room metadata and a server mute reach us as events, the model already updated.
  serveur.controle("salle-essai", "metadonnees", {{"metadonnees", {{"enregistrement", true}}}});
  const auto meta = evenements.attendre<RoomMetadataChanged>();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->metadata, R"({"enregistrement":true})");
  ASSERT_TRUE(evenements.attendre<RoomUpdated>());
  EXPECT_EQ(salle.metadata(), R"({"enregistrement":true})");
  serveur.controle("salle-essai", "couper", {{"identite", "natif"}, {"source", "micro"}});
  const auto coupe = evenements.attendre<TrackMuted>([](const TrackMuted& m) { return m.local; });
  ASSERT_TRUE(coupe);
  EXPECT_EQ(coupe->participant_identity, "natif");
  EXPECT_EQ(coupe->publication.source, TrackSource::microphone);
  EXPECT_TRUE(piste_micro->muted());

  // A removal ends our streams and tells why.
  serveur.controle("salle-essai", "retirer", {{"identite", "natif"}});
  const auto fin = evenements.attendre<Disconnected>();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->reason, DisconnectReason::participant_removed);
  while (executer(runtime, flux_video.next())) {
  }
  EXPECT_TRUE(sa_video->ended());
  EXPECT_TRUE(evenements.attendre_fin());
  officiel.commander({{"cmd", "quitter"}});
}

TEST_F(SalleBanc, FermetureSansEvenementDeDeconnexion) {
  essais::ServeurLiveKit serveur;
  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("seul", "salle-seule")));
  Evenements evenements(runtime, std::move(connexion.events));
  const auto debut = std::chrono::steady_clock::now();
  executer(runtime, connexion.room->close());
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
  EXPECT_TRUE(evenements.attendre_fin(2s));
  EXPECT_FALSE(evenements.a_recu_deconnexion());
  executer(runtime, connexion.room->close());  // a second close does nothing
}

TEST_F(SalleBanc, JetonRefuseEtAttributsSansDroit) {
  essais::ServeurLiveKit serveur;
  try {
    executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("x", "s", true, "autre-secret")));
    FAIL() << "jeton accepté";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("(401)"), std::string::npos) << e.what();
  }
  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("sans-droit", "s", false)));
  try {
    executer(runtime, connexion.room->set_attributes({{"main", "1"}}));
    FAIL() << "attribut accepté sans le droit";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("permission"), std::string::npos) << e.what();
  }
  executer(runtime, connexion.room->close());
}

}  // namespace
