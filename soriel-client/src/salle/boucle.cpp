/*
 * Turns what happens in a joined room into events for the page, one room event at a time. The loop
 * coroutine awaits the stream and hands each event to the dispatcher, whose false return ends the
 * loop. Participant changes make the whole list be read again from the room, while tracks, mutes
 * and speakers give small events of their own. The loop must store its executor in the context
 * before the first event, because a subscribed track gets a media task only when both an executor
 * and a launcher are set.
 */
#include "salle/boucle.hpp"

#include <boost/asio/this_coro.hpp>

#include <type_traits>

#include "journal.hpp"
#include "pont/json.hpp"
#include "salle/lecteurs.hpp"
#include "salle/signaux.hpp"
#include "soriel_commun/utf8.hpp"

namespace soriel::salle {

namespace lk = plateforme::livekit;

namespace {

auto journal() { return journal::module("soriel_client::salle"); }

// Only a camera's or a microphone's changes speak of the participant's own camera and microphone:
// a screen share's audio going away must not show the microphone as cut.
bool source_personnelle(lk::TrackSource source) {
  return source == lk::TrackSource::camera || source == lk::TrackSource::microphone;
}

// These two words go to the page as well as to the log; every kind other than audio comes out as
// "video".
const char* sorte(lk::TrackKind kind) { return kind == lk::TrackKind::audio ? "audio" : "video"; }

// Steps one encoded character at a time by the length just decoded, and stops at the first invalid
// sequence. Empty text is valid.
bool utf8_valide(std::string_view texte) {
  for (std::size_t i = 0; i < texte.size();) {
    const auto c = commun::utf8::lire(texte, i);
    if (!c.valide) return false;
    i += c.longueur;
  }
  return true;
}

void recevoir_donnees(ContexteBoucle& c, const lk::DataReceived& d) {
  // The topic alone decides how the bytes are read, so a message without one is dropped.
  if (!d.topic) return;
  // This view borrows the payload's bytes and must not outlive the event.
  const std::string_view texte(reinterpret_cast<const char*>(d.payload.data()), d.payload.size());
  if (*d.topic == signaux::SUJET_SOUS_TITRES) {
    // Subtitles come from the server or its transcription agent; anyone else could put words in
    // another speaker's mouth.
    if (d.sender_identity) {
      // A sender that is no longer among the remote participants is refused like one that is not
      // an agent, so an agent's last subtitles are dropped if it has already left. A message with
      // no sender identity skips this lookup and counts as the server's.
      const auto expediteur = c.salle->remote_participant(*d.sender_identity);
      if (!expediteur || expediteur->kind != lk::ParticipantKind::agent) return;
    }
    auto valeur = pont::lire_json_exterieur(texte);
    // Text that does not parse, or nests too deep, is dropped without an event.
    if (valeur) pont::emettre_valeur(c.emetteur, "sous_titres", *valeur);
  } else if (*d.topic == signaux::SUJET_REACTION) {
    // The page's event names who reacted, so a reaction without a sender cannot be shown.
    if (!d.sender_identity || !utf8_valide(texte)) return;
    // Incoming text goes through the same charge_reaction that reagir applies before sending.
    pont::emettre_reaction(c.emetteur, {*d.sender_identity, signaux::charge_reaction(texte)});
  }
}

}  // namespace

void annoncer_participants(ContexteBoucle& c) {
  // One reading of the room serves both the state record and the page, so the two hold the same
  // list. Without a state record the page is still told.
  const auto liste = liste_participants_triee(*c.salle);
  if (c.suivi) c.suivi->remplacer_participants(liste);
  pont::emettre_participants(c.emetteur, liste);
}

void annoncer_salle(ContexteBoucle& c, std::string_view metadonnees, bool enregistrement_serveur) {
  // A boolean in the metadata wins over the server's flag: metadata saying false with the flag at
  // true announces false.
  pont::emettre_booleen(c.emetteur, "enregistrement", lire_enregistrement(metadonnees, enregistrement_serveur));
  pont::emettre_valeur(c.emetteur, "retranscription",
                       pont::serialiser_retranscription(lire_retranscription(metadonnees)));
}

// The branch is chosen at compile time from the event's type. A type without a branch sends
// nothing and returns true, so the loop goes on.
bool traiter_evenement(ContexteBoucle& c, const lk::RoomEvent& evenement) {
  return std::visit(
      [&c](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, lk::ParticipantConnected> || std::is_same_v<E, lk::ParticipantDisconnected>) {
          annoncer_participants(c);
        } else if constexpr (std::is_same_v<E, lk::TrackSubscribed>) {
          // The suffix gives a screen share a source of its own: "ana" for the camera, "ana#ecran"
          // for the share. The end of the share below must build the same text, or the page could
          // not match it to this start.
          const std::string source = e.publication.source == lk::TrackSource::screen_share
                                         ? e.participant_identity + "#ecran"
                                         : e.participant_identity;
          journal()->info("piste reçue identite={} piste={} sorte={}", source, e.track ? e.track->sid() : "",
                          sorte(e.publication.kind));
          // Sent before the frame task starts, so the page takes this share's frames again after
          // an earlier share's end, which holds back that share's late frames.
          if (e.publication.source == lk::TrackSource::screen_share && e.publication.kind == lk::TrackKind::video)
            pont::emettre_texte(c.emetteur, "debut_video", source);
          if (e.track && c.executeur && c.lancer_media) c.lancer_media(c, source, e.track);
        } else if constexpr (std::is_same_v<E, lk::TrackPublished>) {
          // A participant whose room joined again comes back with new tracks, after the old ones'
          // removal showed them as off: their state now, or the page keeps them off until their
          // next change.
          if (source_personnelle(e.publication.source))
            pont::emettre_muet(c.emetteur, {e.participant_identity, sorte(e.publication.kind), e.publication.muted});
        } else if constexpr (std::is_same_v<E, lk::TrackUnpublished>) {
          // A camera or microphone that goes away is told as muted; the TrackPublished branch
          // corrects that if the track comes back.
          if (e.publication.source == lk::TrackSource::screen_share)
            pont::emettre_texte(c.emetteur, "fin_video", e.participant_identity + "#ecran");
          else if (source_personnelle(e.publication.source))
            pont::emettre_muet(c.emetteur, {e.participant_identity, sorte(e.publication.kind), true});
        } else if constexpr (std::is_same_v<E, lk::TrackMuted>) {
          // The library announces the local participant's mutes only when the server made them:
          // this one is an organiser's.
          if ((e.local || e.participant_identity == c.salle->local_identity()) &&
              e.publication.source == lk::TrackSource::microphone)
            pont::emettre_booleen(c.emetteur, "micro_coupe", true);
          // Also runs for the local microphone, so a mute made by the server gives two events:
          // "micro_coupe" and this one.
          if (source_personnelle(e.publication.source))
            pont::emettre_muet(c.emetteur, {e.participant_identity, sorte(e.publication.kind), true});
        } else if constexpr (std::is_same_v<E, lk::TrackUnmuted>) {
          if (source_personnelle(e.publication.source))
            pont::emettre_muet(c.emetteur, {e.participant_identity, sorte(e.publication.kind), false});
        } else if constexpr (std::is_same_v<E, lk::RoomMetadataChanged>) {
          // This event brings only the metadata, so the recording flag is read from the room;
          // RoomUpdated below carries both.
          annoncer_salle(c, e.metadata, c.salle->active_recording());
        } else if constexpr (std::is_same_v<E, lk::RoomUpdated>) {
          annoncer_salle(c, e.room.metadata, e.room.active_recording);
        } else if constexpr (std::is_same_v<E, lk::ParticipantAttributesChanged>) {
          if (e.local || e.participant_identity == c.salle->local_identity()) {
            // Read from the room, so role and hand are both sent whichever one changed. An empty
            // "main" means a lowered hand, the same as a missing one.
            const auto attributs = c.salle->local_attributes();
            const auto role = attributs.find(std::string(signaux::ATTRIBUT_ROLE));
            const auto main = attributs.find(std::string(signaux::ATTRIBUT_MAIN));
            pont::emettre_texte(c.emetteur, "mon_role", role == attributs.end() ? "" : role->second);
            pont::emettre_booleen(c.emetteur, "ma_main", main != attributs.end() && !main->second.empty());
          } else {
            // The others' role and hand are fields of their list records, so the list is sent
            // again.
            annoncer_participants(c);
          }
        } else if constexpr (std::is_same_v<E, lk::ActiveSpeakersChanged>) {
          const std::string moi = c.salle->local_identity();
          // Stays 0 when the local participant is not among the speakers, which brings the page's
          // own meter back down once the user goes quiet.
          float niveau = 0;
          for (const auto& identite : e.identities)
            if (identite == moi) {
              niveau = c.salle->local_audio_level();
              break;
            }
          pont::emettre_niveau(c.emetteur, {"moi", niveau});
        } else if constexpr (std::is_same_v<E, lk::DataReceived>) {
          recevoir_donnees(c, e);
        } else if constexpr (std::is_same_v<E, lk::Reconnecting>) {
          pont::emettre_connexion(c.emetteur, "reconnexion");
        } else if constexpr (std::is_same_v<E, lk::Reconnected>) {
          pont::emettre_connexion(c.emetteur, "connecte");
        } else if constexpr (std::is_same_v<E, lk::Disconnected>) {
          const auto raison = lk::reason_name(e.reason);
          journal()->warn("déconnecté reason={}", raison);
          pont::emettre_texte(c.emetteur, "deconnecte", raison);
          return false;
        }
        return true;
      },
      evenement);
}

// The context is taken by value because the coroutine's frame must keep its handles alive across
// waits. The emitter inside is only a reference and has to outlive the loop.
plateforme::Tache<void> boucle_evenements_salle(ContexteBoucle contexte, std::unique_ptr<lk::RoomEvents> evenements) {
  contexte.executeur = co_await boost::asio::this_coro::executor;
  while (auto evenement = co_await evenements->next())
    if (!traiter_evenement(contexte, *evenement)) break;
}

}  // namespace soriel::salle
