/*
 * Turns a disconnect reason into a fixed English name by table lookup.
 */
#include "plateforme/livekit/room.hpp"

namespace plateforme::livekit {

std::string_view reason_name(DisconnectReason reason) {
  // Order follows the reason's numeric value: 16 gives "AgentError", while 17 or a negative value,
  // huge once cast, falls back to "UnknownReason".
  static constexpr std::string_view NAMES[] = {
      "UnknownReason",   "ClientInitiated", "DuplicateIdentity", "ServerShutdown", "ParticipantRemoved",
      "RoomDeleted",     "StateMismatch",   "JoinFailure",       "Migration",      "SignalClose",
      "RoomClosed",      "UserUnavailable", "UserRejected",      "SipTrunkFailure", "ConnectionTimeout",
      "MediaFailure",    "AgentError"};
  const auto index = static_cast<std::size_t>(reason);
  return index < std::size(NAMES) ? NAMES[index] : NAMES[0];
}

}  // namespace plateforme::livekit
