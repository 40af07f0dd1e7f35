/*
 * Builds a room from the fuzz input, then a run of room events, hands each one to
 * soriel::salle::traiter_evenement and checks what the page is sent. One FuzzedDataProvider is
 * consumed from start to end: first the metadata, local attributes and participants, then events
 * until no bytes remain or the handler returns false. Page tests each payload as it is emitted and
 * keeps the event names, which the main loop compares with the sender of the data packet that
 * caused them.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "../propriete.hpp"
#include "salle/boucle.hpp"
#include "salle/signaux.hpp"

namespace lk = plateforme::livekit;

namespace {

// A room with no network: what its participants, attributes and metadata say comes from the input.
class SalleSansReseau : public lk::Room {
 public:
  lk::RoomInfo salle;
  lk::Attributes attributs;
  std::vector<lk::ParticipantInfo> distants;

  lk::RoomInfo info() const override { return salle; }
  std::string local_identity() const override { return "moi"; }
  std::string local_sid() const override { return "PA_moi"; }
  lk::Attributes local_attributes() const override { return attributs; }
  std::vector<lk::ParticipantInfo> remote_participants() const override { return distants; }
  std::optional<lk::ParticipantInfo> remote_participant(const std::string& identite) const override {
    // Two participants may have drawn the same identity; the first in the list is the one
    // returned.
    for (const auto& p : distants)
      if (p.identity == identite) return p;
    return std::nullopt;
  }
  float local_audio_level() const override { return 0.5f; }
  plateforme::Tache<lk::LocalTrackPublication> publish_track(std::shared_ptr<lk::LocalTrack>, lk::TrackPublishOptions) override {
    // With no co_return in the body this is a plain function, so the exception leaves at the call
    // itself and not when the task is awaited.
    throw std::logic_error("pas de publication ici");
  }
  plateforme::Tache<void> unpublish_track(std::string) override { co_return; }
  plateforme::Tache<void> set_attributes(lk::Attributes) override { co_return; }
  plateforme::Tache<void> publish_data(std::vector<std::uint8_t>, lk::DataPublishOptions) override { co_return; }
  plateforme::Tache<void> close() override { co_return; }
};

// What the page would receive; every payload must be JSON the page can read.
struct Page : soriel::pont::Emetteur {
  std::vector<std::string> recus;
  bool emettre(std::string_view evenement, std::string charge) override {
    exiger(nlohmann::json::accept(charge), "une charge d'événement est du JSON valide");
    // Only the name is kept, in order of emission; the payload has already been checked and is
    // dropped.
    recus.emplace_back(evenement);
    return true;
  }
};

// A small fixed set makes events hit existing participants often, which random strings would
// rarely do. It includes the local identity "moi" and the empty one.
const std::string IDENTITES[] = {"moi", "ana", "agent-1", "egress-1", ""};

std::string identite(FuzzedDataProvider& f) {
  return f.ConsumeBool() ? f.PickValueInArray(IDENTITES) : f.ConsumeRandomLengthString(16);
}

lk::Attributes attributs(FuzzedDataProvider& f) {
  lk::Attributes a;
  const char* cles[] = {"main", "role", "autre"};
  // Up to three draws, but a key drawn twice overwrites its value: "main", "role", "main" leaves
  // two entries.
  for (int i = f.ConsumeIntegralInRange(0, 3); i > 0; --i) a[f.PickValueInArray(cles)] = f.ConsumeRandomLengthString(24);
  return a;
}

lk::TrackPublicationInfo publication(FuzzedDataProvider& f) {
  lk::TrackPublicationInfo p;
  p.sid = "TR_" + f.ConsumeRandomLengthString(8);
  p.kind = f.ConsumeBool() ? lk::TrackKind::audio : lk::TrackKind::video;
  p.source = static_cast<lk::TrackSource>(f.ConsumeIntegralInRange(0, 4));
  return p;
}

lk::RoomEvent evenement(FuzzedDataProvider& f) {
  // The draw covers 0 to 11, and 11 falls to the default branch, which builds a data packet.
  switch (f.ConsumeIntegralInRange(0, 11)) {
    case 0: return lk::ParticipantConnected{identite(f)};
    // Braces evaluate their elements from left to right, so the identity is always drawn before
    // the reason and an input replays the same event.
    case 1: return lk::ParticipantDisconnected{identite(f), static_cast<lk::DisconnectReason>(f.ConsumeIntegralInRange(0, 20))};
    case 2: return lk::TrackUnpublished{identite(f), publication(f)};
    case 3: return lk::TrackMuted{identite(f), publication(f), f.ConsumeBool()};
    case 4: return lk::TrackUnmuted{identite(f), publication(f), f.ConsumeBool()};
    case 5: return lk::RoomMetadataChanged{"", f.ConsumeRandomLengthString(128)};
    case 6: {
      lk::RoomInfo r;
      r.metadata = f.ConsumeRandomLengthString(128);
      r.active_recording = f.ConsumeBool();
      return lk::RoomUpdated{r};
    }
    case 7: return lk::ParticipantAttributesChanged{identite(f), f.ConsumeBool(), attributs(f)};
    case 8: {
      lk::ActiveSpeakersChanged a;
      for (int i = f.ConsumeIntegralInRange(0, 3); i > 0; --i) a.identities.push_back(identite(f));
      return a;
    }
    case 9: return lk::Reconnecting{};
    case 10: return lk::Disconnected{static_cast<lk::DisconnectReason>(f.ConsumeIntegralInRange(-1, 20))};
    default: {
      lk::DataReceived d;
      const char* sujets[] = {"sous-titres", "reaction", "chat"};
      // The topic is left at its default, taken from the list or random, so packets with an
      // unexpected topic are covered too.
      if (f.ConsumeBool()) d.topic = f.ConsumeBool() ? std::string(f.PickValueInArray(sujets)) : f.ConsumeRandomLengthString(12);
      if (f.ConsumeBool()) d.sender_identity = identite(f);
      const std::string charge = f.ConsumeRandomLengthString(256);
      d.payload.assign(charge.begin(), charge.end());
      return d;
    }
  }
}

}  // namespace

// The room's events as the media server and the other participants cause them (data packets,
// metadata, attributes, departures), turned into the page's events.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  FuzzedDataProvider f(donnees, taille);
  auto salle = std::make_shared<SalleSansReseau>();
  salle->salle.metadata = f.ConsumeRandomLengthString(64);
  salle->attributs = attributs(f);
  for (int i = f.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    lk::ParticipantInfo p;
    p.identity = identite(f);
    p.name = f.ConsumeRandomLengthString(24);
    p.kind = static_cast<lk::ParticipantKind>(f.ConsumeIntegralInRange(0, 8));
    p.attributes = attributs(f);
    // The list is complete before the first event, and no event updates it here: a
    // ParticipantConnected for "ana" does not make remote_participant find her.
    salle->distants.push_back(std::move(p));
  }
  Page page;
  soriel::salle::ContexteBoucle contexte{page, salle, soriel::pont::CanalImages(nullptr), nullptr,
                                         std::make_shared<std::atomic<bool>>(false)};
  // Choosing an event takes at least one byte, so the loop ends for every input. An event cut
  // short by the end of the input gets minimum or empty values.
  while (f.remaining_bytes() > 0) {
    const auto e = evenement(f);
    // Names pile up over the whole run, so this mark separates those of the current event: with 3
    // before and 5 after, only indexes 3 and 4 are checked.
    const std::size_t avant = page.recus.size();
    const bool continuer = soriel::salle::traiter_evenement(contexte, e);
    if (const auto* d = std::get_if<lk::DataReceived>(&e)) {
      // Subtitles only from the server or an agent; a reaction only with its sender.
      const auto expediteur = d->sender_identity ? salle->remote_participant(*d->sender_identity) : std::nullopt;
      // A packet without a sender identity counts as the server's. A named sender that the room
      // does not know gives no participant, and is held to the same refusal as one that is not an
      // agent.
      const bool sous_titres_permis = !d->sender_identity || (expediteur && expediteur->kind == lk::ParticipantKind::agent);
      for (std::size_t i = avant; i < page.recus.size(); ++i) {
        if (page.recus[i] == "sous_titres") exiger(sous_titres_permis, "des sous-titres ne viennent que du serveur ou d'un agent");
        if (page.recus[i] == "reaction") exiger(d->sender_identity.has_value(), "une réaction a son expéditeur");
      }
    }
    if (!continuer) break;
  }
  return 0;
}
