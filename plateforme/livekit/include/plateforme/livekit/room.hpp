#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "plateforme/livekit/async_queue.hpp"
#include "plateforme/livekit/media.hpp"
#include "plateforme/livekit/types.hpp"
#include "plateforme/runtime.hpp"

namespace plateforme::livekit {

// ---- events, in the order the room produced them; the room's state is already updated ----

struct ParticipantConnected {
  std::string identity;
};
struct ParticipantDisconnected {
  std::string identity;
  DisconnectReason reason = DisconnectReason::unknown_reason;
};
// A remote participant published a track (auto-subscription follows).
struct TrackPublished {
  std::string participant_identity;
  TrackPublicationInfo publication;
};
struct TrackSubscribed {
  std::shared_ptr<RemoteTrack> track;
  TrackPublicationInfo publication;
  std::string participant_identity;
};
struct TrackUnsubscribed {
  std::string participant_identity;
  TrackPublicationInfo publication;
};
// A remote track taken down by its owner, or a local one taken down by the server.
struct TrackUnpublished {
  std::string participant_identity;
  TrackPublicationInfo publication;
};
// For the local participant, only mutes the server asked for are announced.
struct TrackMuted {
  std::string participant_identity;
  TrackPublicationInfo publication;
  bool local = false;
};
struct TrackUnmuted {
  std::string participant_identity;
  TrackPublicationInfo publication;
  bool local = false;
};
struct RoomMetadataChanged {
  std::string old_metadata;
  std::string metadata;
};
struct RoomUpdated {
  RoomInfo room;
};
struct ParticipantAttributesChanged {
  std::string participant_identity;
  bool local = false;
  Attributes changed;  // new values; a removed key maps to ""
};
// Most active first; levels are on the participants.
struct ActiveSpeakersChanged {
  std::vector<std::string> identities;
};
struct DataReceived {
  std::vector<std::uint8_t> payload;
  std::optional<std::string> topic;
  std::optional<std::string> sender_identity;  // none when the server sent it
  DataKind kind = DataKind::reliable;
};
// The signalling link or a peer connection was lost: the room tries to resume its session, or
// else to join again. Events announced while it tries still describe the room.
struct Reconnecting {};
// Media and data flow again. After a new join, the differences with the room as it was came
// first as events (departures, arrivals, tracks); published tracks kept their mute state and the
// local attributes set through set_attributes were applied again.
struct Reconnected {};
// Not sent when this client closed the room. A room that could not get back within
// RoomOptions::reconnect_timeout ends with signal_close.
struct Disconnected {
  DisconnectReason reason = DisconnectReason::unknown_reason;
};

using RoomEvent =
    std::variant<ParticipantConnected, ParticipantDisconnected, TrackPublished, TrackSubscribed, TrackUnsubscribed,
                 TrackUnpublished, TrackMuted, TrackUnmuted, RoomMetadataChanged, RoomUpdated,
                 ParticipantAttributesChanged, ActiveSpeakersChanged, DataReceived, Reconnecting, Reconnected,
                 Disconnected>;

// The room's events from the moment of connection, none lost, kept until read. Ends after the
// room is closed (or after Disconnected).
class RoomEvents {
 public:
  explicit RoomEvents(std::shared_ptr<AsyncQueue<RoomEvent>> queue) : queue_(std::move(queue)) {}
  Tache<std::optional<RoomEvent>> next() { co_return co_await queue_->next(); }

 private:
  std::shared_ptr<AsyncQueue<RoomEvent>> queue_;
};

// ---- options ----

struct RoomOptions {
  bool auto_subscribe = true;
  bool adaptive_stream = false;
  bool dynacast = false;
  // The "/rtc/v1" signalling path (one peer connection); not spoken by this client.
  bool single_peer_connection = false;
  // Signalling, join and the first peer connection together.
  std::chrono::milliseconds connect_timeout{15000};
  // How long a lost room keeps trying to resume or join again before it gives up.
  std::chrono::milliseconds reconnect_timeout{30000};
};

struct VideoEncoding {
  std::uint32_t max_bitrate = 0;  // bit/s
  double max_framerate = 0;
};

struct TrackPublishOptions {
  TrackSource source = TrackSource::unknown;
  std::optional<VideoEncoding> video_encoding;  // none: chosen for the source's size
  bool simulcast = true;                          // video only: three layers when the source allows
  bool dtx = true;                                // audio only
};

struct DataPublishOptions {
  std::optional<std::string> topic;
  bool reliable = true;
  std::vector<std::string> destination_identities;  // empty: everybody
};

struct LocalTrackPublication {
  std::string sid;
  TrackPublicationInfo info;
  std::shared_ptr<LocalTrack> track;
};

// ---- the room ----

// A connected LiveKit room. Every method is safe from any thread; the awaitable ones fail with
// Error and its readable text. A test double can implement the same interface.
class Room {
 public:
  virtual ~Room() = default;

  virtual RoomInfo info() const = 0;
  std::string metadata() const { return info().metadata; }
  bool active_recording() const { return info().active_recording; }

  virtual std::string local_identity() const = 0;
  virtual std::string local_sid() const = 0;
  virtual Attributes local_attributes() const = 0;
  virtual std::vector<ParticipantInfo> remote_participants() const = 0;
  virtual std::optional<ParticipantInfo> remote_participant(const std::string& identity) const = 0;
  // The local participant's level as the server last announced it.
  virtual float local_audio_level() const = 0;

  // Resolves once the server accepted the track and the publisher connection carries it.
  virtual Tache<LocalTrackPublication> publish_track(std::shared_ptr<LocalTrack> track,
                                                     TrackPublishOptions options) = 0;
  virtual Tache<void> unpublish_track(std::string sid) = 0;
  // Sets these attributes of the local participant (an empty value removes the key; other keys
  // stay) and waits for the server, at most 5 s ("request timeout").
  virtual Tache<void> set_attributes(Attributes attributes) = 0;
  // Resolves once the message is queued on an open data channel. While the room reconnects,
  // reliable messages are kept and sent once it is back, each once.
  virtual Tache<void> publish_data(std::vector<std::uint8_t> payload, DataPublishOptions options) = 0;
  // Leaves the room and ends signalling and media; at most 5 s. The event stream then ends without
  // a Disconnected event. Calling it again does nothing.
  virtual Tache<void> close() = 0;
};

struct Connection {
  std::shared_ptr<Room> room;
  std::unique_ptr<RoomEvents> events;
};

// Connects to `url` (ws, wss, http or https; the /rtc path is added) with an access token. The
// token is never logged. Runs on `executor` (a multi-threaded pool is fine).
Tache<Connection> connect(boost::asio::any_io_executor executor, std::string url, std::string token,
                          RoomOptions options = {});

// The protocol's name of a reason ("ParticipantRemoved").
std::string_view reason_name(DisconnectReason reason);

}  // namespace plateforme::livekit
