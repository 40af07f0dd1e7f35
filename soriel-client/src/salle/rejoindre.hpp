#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application.hpp"
#include "camera/capture_camera.hpp"
#include "plateforme/livekit/audio_module.hpp"
#include "plateforme/livekit/room.hpp"
#include "pont/json.hpp"
#include "salle/etat_session.hpp"
#include "soriel_commun/reponses.hpp"
#include "soriel_commun/resultat.hpp"
#include "suivi/etat_suivi.hpp"

// Joining and leaving a conference's room.
namespace soriel::salle {

struct ParametresRejoindre {
  std::string code;
  std::string nom;
  commun::ReponseJeton livekit;
  std::optional<std::string> camera;
  std::optional<std::string> micro;
  std::optional<std::string> haut_parleur;
  bool camera_active = false;
  std::optional<std::string> qualite;
  pont::CanalImages images{nullptr};
};

struct ResultatRejoindre {
  std::string identite;
  std::string code;
  bool mode_test = false;
  bool camera = false;
};

pont::JsonOrdonne serialiser_resultat_rejoindre(const ResultatRejoindre& resultat);

// What the join reaches outside the program; tests put a scripted room in its place.
struct DependancesSalle {
  std::function<plateforme::Tache<plateforme::livekit::Connection>(std::string url, std::string jeton,
                                                                   plateforme::livekit::RoomOptions options)>
      connecter;
  std::function<std::shared_ptr<plateforme::livekit::AudioModule>()> obtenir_audio;
  std::function<bool()> mode_test;
  // Starts capturing the named camera (none: the first) into the source; the control stops it.
  std::function<camera::ControleCamera(const std::optional<std::string>& camera,
                                       std::shared_ptr<plateforme::livekit::VideoSource> source,
                                       pont::CanalImages images)>
      demarrer_camera;
  // Hands the new conference's record to the state file.
  std::function<void(suivi::HandleSuivi)> suivre;
  // How long a leave waits for the room to close before letting it go.
  std::chrono::milliseconds limite_fermeture{5000};
};

// The LiveKit server, the platform audio module, the cameras, the environment's switches, the
// state file.
DependancesSalle dependances_reelles(plateforme::Runtime& runtime);

// Leaves any joined conference, connects to the ticket's room, publishes camera and microphone,
// tells the page who is there, starts the room's event loop and keeps the new session. Holds the
// session's lock from its place in line (`rang`) to the end; on failure no conference stays
// joined.
plateforme::Tache<Resultat<ResultatRejoindre>> rejoindre_salle(Application& app, const DependancesSalle& dependances,
                                                               ParametresRejoindre&& parametres,
                                                               plateforme::VerrouFifo::Rang& rang);

// Ends one conference taken out of the session state: its tasks are told to stop, then the room
// is closed (waiting at most `limite_fermeture`). Cannot fail.
plateforme::Tache<void> quitter_salle(SessionSalle&& session, std::chrono::milliseconds limite_fermeture);

// rejoindre, quitter, and the call's own controls (salle/controles_appel.hpp), which start the
// camera again the way the join does.
void enregistrer_commandes_salle(Application& app, pont::Registre& registre, DependancesSalle dependances);

}  // namespace soriel::salle
