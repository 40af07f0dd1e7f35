#pragma once
#include <memory>
#include <string>

#include "plateforme/livekit/room.hpp"
#include "plateforme/runtime.hpp"
#include "pont/canal.hpp"
#include "pont/evenements.hpp"
#include "salle/etat_session.hpp"
#include "suivi/etat_suivi.hpp"

namespace soriel::salle {

struct ContexteBoucle;
// Starts the media task of a subscribed track (under `source`), detached on the loop's executor.
using LanceurMedia = void (*)(ContexteBoucle& contexte, std::string source,
                              std::shared_ptr<plateforme::livekit::RemoteTrack> piste);

// What the room's event loop works with; it never takes the session's lock.
struct ContexteBoucle {
  pont::Emetteur& emetteur;
  std::shared_ptr<plateforme::livekit::Room> salle;
  pont::CanalImages images;
  suivi::HandleSuivi suivi;
  Arret arret;
  // Where the remote media tasks run; the loop sets it to its own.
  boost::asio::any_io_executor executeur{};
  // None: subscribed tracks get no task (a reader of the events alone, without the media stack).
  LanceurMedia lancer_media = nullptr;
};

// The room's remote participants: into the state record, then to the page.
void annoncer_participants(ContexteBoucle& contexte);
// The recording and transcription state of the room's metadata.
void annoncer_salle(ContexteBoucle& contexte, std::string_view metadonnees, bool enregistrement_serveur);

// Turns one room event into the page's events. False once the room is disconnected: nothing more
// is sent after that.
bool traiter_evenement(ContexteBoucle& contexte, const plateforme::livekit::RoomEvent& evenement);

// Reads the room's events one by one, in order, until the stream ends (the room was closed) or
// the room was disconnected.
plateforme::Tache<void> boucle_evenements_salle(ContexteBoucle contexte,
                                               std::unique_ptr<plateforme::livekit::RoomEvents> evenements);

}  // namespace soriel::salle
