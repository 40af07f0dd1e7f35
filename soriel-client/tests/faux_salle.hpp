#pragma once
// A scripted LiveKit room and connector for the room module's tests: the test sets the room's
// state, pushes its events and decides which calls fail or hang.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "attente.hpp"
#include "plateforme/livekit/room.hpp"
#include "pont/evenements.hpp"
#include "salle/rejoindre.hpp"

namespace faux {

namespace lk = plateforme::livekit;

// Opened once; every task waiting on it then goes on. Tasks waiting when the test ends are let go
// by the destructor.
class Porte {
 public:
  ~Porte() { ouvrir(); }
  void ouvrir() {
    std::lock_guard g(m_);
    ouverte_ = true;
    for (auto& q : attentes_) q->close();
    attentes_.clear();
  }
  plateforme::Tache<void> passer() {
    auto q = std::make_shared<lk::AsyncQueue<bool>>();
    {
      std::lock_guard g(m_);
      if (ouverte_) co_return;
      attentes_.push_back(q);
    }
    co_await q->next();
  }

 private:
  std::mutex m_;
  bool ouverte_ = false;
  std::vector<std::shared_ptr<lk::AsyncQueue<bool>>> attentes_;
};

struct Publication {
  std::shared_ptr<lk::LocalTrack> piste;
  lk::TrackPublishOptions options;
};

class FausseSalle : public lk::Room {
 public:
  explicit FausseSalle(std::string identite = "id-moi") : identite_(std::move(identite)) {}

  // ---- what the test scripts ----
  std::optional<std::string> echec_video;  // publish_track of a video track fails with this text
  std::optional<std::string> echec_audio;
  Porte* fermeture = nullptr;              // close() waits for this gate when set
  std::optional<std::string> echec_attributs;  // set_attributes fails with this text
  std::optional<std::string> echec_donnees;    // publish_data fails with this text
  std::function<void()> a_la_fermeture;    // called as close() begins

  void regler_info(lk::RoomInfo info) {
    std::lock_guard g(m_);
    info_ = std::move(info);
  }
  void regler_participants(std::vector<lk::ParticipantInfo> p) {
    std::lock_guard g(m_);
    distants_ = std::move(p);
  }
  void regler_attributs_locaux(lk::Attributes a) {
    std::lock_guard g(m_);
    attributs_ = std::move(a);
  }
  void regler_niveau_local(float n) { niveau_ = n; }

  // ---- what the test reads ----
  std::vector<Publication> publications() const {
    std::lock_guard g(m_);
    return publications_;
  }
  int fermetures() const { return fermetures_; }
  std::vector<std::string> depublications() const {
    std::lock_guard g(m_);
    return depublications_;
  }
  struct Donnees {
    std::string texte;
    lk::DataPublishOptions options;
  };
  std::vector<lk::Attributes> attributs_envoyes() const {
    std::lock_guard g(m_);
    return attributs_envoyes_;
  }
  std::vector<Donnees> donnees_envoyees() const {
    std::lock_guard g(m_);
    return donnees_envoyees_;
  }

  // ---- lk::Room ----
  lk::RoomInfo info() const override {
    std::lock_guard g(m_);
    return info_;
  }
  std::string local_identity() const override { return identite_; }
  std::string local_sid() const override { return "PA_moi"; }
  lk::Attributes local_attributes() const override {
    std::lock_guard g(m_);
    return attributs_;
  }
  std::vector<lk::ParticipantInfo> remote_participants() const override {
    std::lock_guard g(m_);
    return distants_;
  }
  std::optional<lk::ParticipantInfo> remote_participant(const std::string& identite) const override {
    std::lock_guard g(m_);
    for (const auto& p : distants_)
      if (p.identity == identite) return p;
    return std::nullopt;
  }
  float local_audio_level() const override { return niveau_; }

  plateforme::Tache<lk::LocalTrackPublication> publish_track(std::shared_ptr<lk::LocalTrack> piste,
                                                             lk::TrackPublishOptions options) override {
    const auto& echec = piste->kind() == lk::TrackKind::video ? echec_video : echec_audio;
    if (echec) throw lk::Error(*echec);
    std::lock_guard g(m_);
    publications_.push_back({piste, options});
    lk::LocalTrackPublication pub;
    pub.sid = "TR_" + piste->name();
    pub.track = piste;
    co_return pub;
  }
  plateforme::Tache<void> unpublish_track(std::string sid) override {
    std::lock_guard g(m_);
    depublications_.push_back(std::move(sid));
    co_return;
  }
  // Like the server: the keys sent change, the others stay; an empty value removes its key.
  plateforme::Tache<void> set_attributes(lk::Attributes a) override {
    std::lock_guard g(m_);
    attributs_envoyes_.push_back(a);
    if (echec_attributs) throw lk::Error(*echec_attributs);
    for (const auto& [cle, valeur] : a) {
      if (valeur.empty())
        attributs_.erase(cle);
      else
        attributs_[cle] = valeur;
    }
    co_return;
  }
  plateforme::Tache<void> publish_data(std::vector<std::uint8_t> charge, lk::DataPublishOptions options) override {
    std::lock_guard g(m_);
    donnees_envoyees_.push_back({std::string(charge.begin(), charge.end()), std::move(options)});
    if (echec_donnees) throw lk::Error(*echec_donnees);
    co_return;
  }
  plateforme::Tache<void> close() override {
    ++fermetures_;
    if (a_la_fermeture) a_la_fermeture();
    if (fermeture) co_await fermeture->passer();
    if (evenements) evenements->close();
  }

  // The room's event stream as the connector hands it out.
  std::shared_ptr<lk::AsyncQueue<lk::RoomEvent>> evenements = std::make_shared<lk::AsyncQueue<lk::RoomEvent>>();

 private:
  std::string identite_;
  mutable std::mutex m_;
  lk::RoomInfo info_;
  std::vector<lk::ParticipantInfo> distants_;
  lk::Attributes attributs_;
  std::atomic<float> niveau_{0};
  std::vector<Publication> publications_;
  std::vector<std::string> depublications_;
  std::vector<lk::Attributes> attributs_envoyes_;
  std::vector<Donnees> donnees_envoyees_;
  std::atomic<int> fermetures_{0};
};

// Hands out the scripted rooms in order; a room of none fails the connection with `refus`.
struct FauxConnecteur {
  struct Appel {
    std::string url, jeton;
    lk::RoomOptions options;
  };
  std::mutex m;
  std::deque<std::shared_ptr<FausseSalle>> salles;
  std::vector<Appel> appels;
  std::string refus = "refusé par le serveur";
  Porte* porte = nullptr;  // connections wait for this gate when set

  void ajouter(std::shared_ptr<FausseSalle> salle) {
    std::lock_guard g(m);
    salles.push_back(std::move(salle));
  }
  std::size_t nombre_appels() {
    std::lock_guard g(m);
    return appels.size();
  }

  plateforme::Tache<lk::Connection> connecter(std::string url, std::string jeton, lk::RoomOptions options) {
    std::shared_ptr<FausseSalle> salle;
    {
      std::lock_guard g(m);
      appels.push_back({url, jeton, options});
      if (!salles.empty()) {
        salle = salles.front();
        salles.pop_front();
      }
    }
    if (porte) co_await porte->passer();
    if (!salle) throw lk::Error(refus);
    co_return lk::Connection{salle, std::make_unique<lk::RoomEvents>(salle->evenements)};
  }
};

// Every event the page would receive, in order.
struct EmetteurEnregistreur : soriel::pont::Emetteur {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> recus;
  bool emettre(std::string_view evenement, std::string charge) override {
    std::lock_guard g(m);
    recus.emplace_back(evenement, std::move(charge));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> copie() {
    std::lock_guard g(m);
    return recus;
  }
  std::size_t nombre() {
    std::lock_guard g(m);
    return recus.size();
  }
  void vider() {
    std::lock_guard g(m);
    recus.clear();
  }
};

}  // namespace faux
