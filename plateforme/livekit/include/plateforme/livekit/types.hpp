#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme::livekit {

// Every failure of the library: what() is the readable text the caller passes on.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TrackKind { audio, video };

// Values are the protocol's.
enum class TrackSource { unknown = 0, camera = 1, microphone = 2, screen_share = 3, screen_share_audio = 4 };

// Values are the protocol's; a kind this library does not know keeps its number.
enum class ParticipantKind : int { standard = 0, ingress = 1, egress = 2, sip = 3, agent = 4, connector = 7, bridge = 8 };

// Values are the protocol's.
enum class DisconnectReason : int {
  unknown_reason = 0,
  client_initiated = 1,
  duplicate_identity = 2,
  server_shutdown = 3,
  participant_removed = 4,
  room_deleted = 5,
  state_mismatch = 6,
  join_failure = 7,
  migration = 8,
  signal_close = 9,
  room_closed = 10,
  user_unavailable = 11,
  user_rejected = 12,
  sip_trunk_failure = 13,
  connection_timeout = 14,
  media_failure = 15,
  agent_error = 16,
};

enum class DataKind { reliable, lossy };

using Attributes = std::map<std::string, std::string>;

// One published track as the room knows it.
struct TrackPublicationInfo {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::audio;
  TrackSource source = TrackSource::unknown;
  bool muted = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool simulcast = false;
  std::string mime_type;
};

// A copy of one participant taken under the room's lock.
struct ParticipantInfo {
  std::string sid;
  std::string identity;
  std::string name;
  std::string metadata;
  ParticipantKind kind = ParticipantKind::standard;
  Attributes attributes;
  float audio_level = 0.0f;
  bool speaking = false;
  std::vector<TrackPublicationInfo> tracks;
};

struct RoomInfo {
  std::string sid;
  std::string name;
  std::string metadata;
  bool active_recording = false;
  std::uint32_t num_participants = 0;
  std::uint32_t num_publishers = 0;
};

// Receiver statistics of one remote video track: the inbound RTP counters of the peer connection
// and the decoder's own.
struct InboundRtpStats {
  std::string track_sid;
  std::uint32_t ssrc = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_received = 0;
  std::int64_t packets_lost = 0;
  double jitter = 0.0;
  std::uint32_t nack_count = 0;
  std::uint32_t pli_count = 0;
  std::uint32_t fir_count = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t frames_decoded = 0;
  std::uint64_t key_frames_decoded = 0;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
};

}  // namespace plateforme::livekit
