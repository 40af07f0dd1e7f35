#pragma once
// What the room tests against the stand-in share: the room's events kept for waiting on,
// synthetic camera and microphone feeds, and the stand-in's view of a participant's tracks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "banc.hpp"
#include "plateforme/livekit/room.hpp"
#include "serveur_signal.hpp"

namespace essais {

using namespace std::chrono_literals;
using namespace plateforme::livekit;

// Everything the room announces, kept for the test to wait on. The reader owns what it fills, so
// a test that stops early (its room still open) leaves it reading safely until the room goes.
class Evenements {
 public:
  Evenements(plateforme::Runtime& runtime, std::unique_ptr<RoomEvents> flux) : e_(std::make_shared<Etat>()) {
    e_->flux = std::move(flux);
    boost::asio::co_spawn(runtime.executeur(), lire(e_), boost::asio::detached);
  }

  template <class T>
  std::optional<T> attendre(std::function<bool(const T&)> accepte = [](const T&) { return true; },
                            std::chrono::milliseconds delai = 20s) {
    std::unique_lock verrou(e_->m);
    std::optional<T> trouve;
    e_->cv.wait_for(verrou, delai, [&] {
      for (auto it = e_->recus.begin(); it != e_->recus.end(); ++it) {
        if (auto* e = std::get_if<T>(&*it); e && (!accepte || accepte(*e))) {
          trouve = *e;
          e_->recus.erase(it);
          return true;
        }
      }
      return false;
    });
    return trouve;
  }

  // Whether an event that `accepte` has come, taken or not: for announcements that carry only
  // changes, where one event may answer several questions.
  template <class T>
  bool a_vu(std::function<bool(const T&)> accepte, std::chrono::milliseconds delai = 20s) {
    std::unique_lock verrou(e_->m);
    return e_->cv.wait_for(verrou, delai, [&] {
      return std::any_of(e_->tous.begin(), e_->tous.end(), [&](const RoomEvent& e) {
        auto* t = std::get_if<T>(&e);
        return t && accepte(*t);
      });
    });
  }

  bool attendre_fin(std::chrono::milliseconds delai = 10s) {
    std::unique_lock verrou(e_->m);
    return e_->cv.wait_for(verrou, delai, [&] { return e_->fini; });
  }
  // Every event so far, in the room's order.
  std::vector<RoomEvent> tous() {
    std::lock_guard verrou(e_->m);
    return e_->tous;
  }
  bool a_recu_deconnexion() {
    std::lock_guard verrou(e_->m);
    for (auto& e : e_->tous)
      if (std::holds_alternative<Disconnected>(e)) return true;
    return false;
  }

 private:
  struct Etat {
    std::unique_ptr<RoomEvents> flux;
    std::mutex m;
    std::condition_variable cv;
    std::deque<RoomEvent> recus;
    std::vector<RoomEvent> tous;
    bool fini = false;
  };

  static plateforme::Tache<void> lire(std::shared_ptr<Etat> etat) {
    while (auto e = co_await etat->flux->next()) {
      std::lock_guard verrou(etat->m);
      etat->recus.push_back(*e);
      etat->tous.push_back(*e);
      etat->cv.notify_all();
    }
    std::lock_guard verrou(etat->m);
    etat->fini = true;
    etat->cv.notify_all();
  }

  std::shared_ptr<Etat> e_;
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

// One of a participant's tracks as the stand-in sees it (null when it has none of that source).
inline Json piste_au_banc(const essais::ServeurLiveKit& serveur, const std::string& identite, const std::string& source) {
  const Json etat = serveur.etat();
  for (const auto& salle : etat)
    for (const auto& p : salle["participants"])
      if (p["identite"] == identite)
        for (const auto& piste : p["pistes"])
          if (piste["source"] == source) return piste;
  return nullptr;
}

// The packets the stand-in has received so far on one of a participant's tracks (-1: no such track).
inline long paquets_recus(const essais::ServeurLiveKit& serveur, const std::string& identite, const std::string& source) {
  const Json piste = piste_au_banc(serveur, identite, source);
  return piste.is_null() ? -1 : piste["paquetsRecus"].get<long>();
}

// ---- two participants of ours around a fault (reconnection tests and benchmark) ----

// One participant of ours: its room, its events and a camera that keeps sending.
struct Participant {
  Participant(plateforme::Runtime& runtime, const ServeurLiveKit& serveur, const std::string& nom_salle,
              const std::string& identite, RoomOptions options = {})
      : connexion(executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton(identite, nom_salle), options))),
        salle(connexion.room),
        evenements(runtime, std::move(connexion.events)),
        camera(std::make_shared<VideoSource>(320, 240)),
        mire(camera),
        piste_camera(LocalTrack::video("camera", camera)) {
    executer(runtime, salle->publish_track(piste_camera, {.source = TrackSource::camera, .simulcast = false}));
  }

  Connection connexion;
  std::shared_ptr<Room> salle;
  Evenements evenements;
  std::shared_ptr<VideoSource> camera;
  MireVideo mire;
  std::shared_ptr<LocalTrack> piste_camera;
  std::shared_ptr<RemoteTrack> video_recue;  // the other's camera, as last subscribed
};

// Fresh frames of the other's camera reach `p`: two in a row (the first may have been waiting).
// After a new join the old stream has ended and the new subscription is taken.
inline bool images_recues(plateforme::Runtime& runtime, Participant& p, const std::string& de) {
  const auto fin = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < fin) {
    if (!p.video_recue) {
      auto abonne = p.evenements.attendre<TrackSubscribed>(
          [&](const TrackSubscribed& e) { return e.participant_identity == de && e.track->kind() == TrackKind::video; },
          std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()));
      if (!abonne) return false;
      p.video_recue = abonne->track;
    }
    VideoStream flux(p.video_recue);
    int images = 0;
    try {
      while (images < 2 && executer(runtime, flux.next(), 10s)) ++images;
    } catch (const std::runtime_error&) {
      return false;  // no frame within the bound
    }
    if (images == 2) return true;
    p.video_recue.reset();  // ended: a new subscription follows
  }
  return false;
}

// The stand-in keeps receiving `identite`'s camera packets: `seuil` more on the same track, or
// any on the track of a new session.
inline bool paquets_continuent(const ServeurLiveKit& serveur, const std::string& identite, long seuil = 30) {
  const Json avant = piste_au_banc(serveur, identite, "CAMERA");
  const auto fin = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < fin) {
    const Json piste = piste_au_banc(serveur, identite, "CAMERA");
    if (!piste.is_null()) {
      const long n = piste["paquetsRecus"].get<long>();
      if (avant.is_null() || piste["sid"] != avant["sid"] ? n > 0 : n > avant["paquetsRecus"].get<long>() + seuil)
        return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

inline std::vector<std::uint8_t> octets(const std::string& texte) { return {texte.begin(), texte.end()}; }

// The texts `p` received on a topic, waiting until `attendus` came, then a little more for doubles.
inline std::vector<std::string> messages_recus(Participant& p, const std::string& sujet, std::size_t attendus) {
  std::vector<std::string> recus;
  const auto accepte = [&](const DataReceived& d) { return d.topic == sujet; };
  while (recus.size() < attendus) {
    auto d = p.evenements.attendre<DataReceived>(accepte, 20s);
    if (!d) return recus;
    recus.emplace_back(d->payload.begin(), d->payload.end());
  }
  while (auto d = p.evenements.attendre<DataReceived>(accepte, 1500ms)) recus.emplace_back(d->payload.begin(), d->payload.end());
  return recus;
}

}  // namespace essais
