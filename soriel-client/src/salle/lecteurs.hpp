#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/livekit/room.hpp"
#include "pont/enregistrements.hpp"

// What the page is told about the room, read from the room's own state.
namespace soriel::salle {

// The attribute "main" as a time: an unsigned decimal with an optional leading "+"; anything else
// (a sign "-", an empty text, an overflow) gives 0.
std::uint64_t lire_main_depuis(std::string_view texte);

// The page's record of a remote participant; none for the kinds the page never lists (egress,
// agent).
std::optional<pont::ParticipantSalle> participant_distant(const plateforme::livekit::ParticipantInfo& participant);

// Records of the kept participants, sorted by name in byte order (stable).
std::vector<pont::ParticipantSalle> liste_participants(const std::vector<plateforme::livekit::ParticipantInfo>& copie);

// The room's remote participants as the page lists them.
std::vector<pont::ParticipantSalle> liste_participants_triee(const plateforme::livekit::Room& salle);

// Whether the conference is being recorded: the metadata's boolean "enregistrement", otherwise
// `defaut` (the media server's own recording indicator).
bool lire_enregistrement(std::string_view metadonnees, bool defaut);

// The transcription switches of the metadata; a key that is not a boolean reads false.
pont::EtatRetranscription lire_retranscription(std::string_view metadonnees);

}  // namespace soriel::salle
