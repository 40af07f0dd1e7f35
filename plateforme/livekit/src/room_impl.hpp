#pragma once
#include <boost/asio/strand.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "attente.hpp"
#include "emission.hpp"
#include "gst.hpp"
#include "pair.hpp"
#include "plateforme/livekit/audio_module.hpp"
#include "plateforme/livekit/room.hpp"
#include "reception.hpp"
#include "signal_client.hpp"

namespace plateforme::livekit {

// The room: its model (participants, tracks, metadata) and its media engine (one pipeline, two
// peer connections). Everything that changes it runs on one strand, in the order things happened;
// readers from other threads take the model's lock. Events are queued after the model changed.
class RoomImpl final : public Room, public detail::TrackOwner, public std::enable_shared_from_this<RoomImpl> {
 public:
  RoomImpl(boost::asio::any_io_executor executor, RoomOptions options);
  ~RoomImpl() override;

  // Joins, starts the media engine and waits for the subscriber connection; Error otherwise.
  Tache<void> start(std::string url, std::string token);
  std::shared_ptr<AsyncQueue<RoomEvent>> events() const { return events_; }

  RoomInfo info() const override;
  std::string local_identity() const override;
  std::string local_sid() const override;
  Attributes local_attributes() const override;
  std::vector<ParticipantInfo> remote_participants() const override;
  std::optional<ParticipantInfo> remote_participant(const std::string& identity) const override;
  float local_audio_level() const override;

  Tache<LocalTrackPublication> publish_track(std::shared_ptr<LocalTrack> track, TrackPublishOptions options) override;
  Tache<void> unpublish_track(std::string sid) override;
  Tache<void> set_attributes(Attributes attributes) override;
  Tache<void> publish_data(std::vector<std::uint8_t> payload, DataPublishOptions options) override;
  Tache<void> close() override;

  void local_track_muted(const std::string& sid, bool muted) override;

 private:
  struct Remote {
    livekit_pb::ParticipantInfo info;
    float level = 0;
    bool speaking = false;
  };
  struct Publication {
    std::string cid;
    TrackPublicationInfo info;
    std::shared_ptr<LocalTrack> track;
    std::shared_ptr<PublishBranch> branch;
    TrackPublishOptions options;  // to publish it again in a new session
  };
  // A reliable message with its sequence number, kept to be sent again after a resume.
  struct ReliableMessage {
    std::uint32_t sequence = 0;
    std::string bytes;
    bool sent = false;
  };
  struct Subscription {
    std::string mid;
    std::string participant_sid;
    std::shared_ptr<RemoteTrack> track;
  };

  // strand-side bodies
  Tache<void> start_on_strand(std::string url, std::string token);
  // `recovering`: asked by the room's own recovery, which is what a caller waits for.
  Tache<LocalTrackPublication> publish_on_strand(std::shared_ptr<LocalTrack> track, TrackPublishOptions options,
                                                 bool recovering = false);
  Tache<void> unpublish_on_strand(std::string sid);
  // Stops sending a published track and forgets it; none when it is not ours.
  std::optional<Publication> withdraw_publication(const std::string& sid);
  Tache<void> set_attributes_on_strand(Attributes attributes);
  // One update and its answer: "" when accepted, the server's refusal, LINK_LOST, or
  // "request timeout" after `limit`.
  Tache<std::string> request_attributes(const Attributes& attributes, std::chrono::milliseconds limit);
  // Requests in flight get LINK_LOST ("salle fermée" once closed): their answer will not come.
  void fail_pending_requests();
  inline static const std::string LINK_LOST = "connexion perdue";
  static constexpr std::chrono::seconds REQUEST_LIMIT{5};  // attribute updates ("request timeout")
  Tache<void> publish_data_on_strand(std::vector<std::uint8_t> payload, DataPublishOptions options);
  Tache<void> close_on_strand();
  Tache<std::vector<InboundRtpStats>> stats_on_strand(std::string track_sid);

  void build_engine(const livekit_pb::JoinResponse& join);
  // Ends the signalling link and the media engine: remote streams end (announced), local tracks
  // stop sending and are forgotten, requests in flight fail. The room's model stays.
  Tache<void> stop_engine(bool send_leave, std::chrono::steady_clock::time_point deadline);
  void apply_join(const livekit_pb::JoinResponse& join);
  static Tache<void> signal_loop(std::shared_ptr<RoomImpl> self);
  std::shared_ptr<SignalClient> signal() const;

  // reconnection (reprise.cpp)
  // The link or the media is lost: resume the session, or with `rejoin` join anew.
  void link_lost(bool rejoin);
  static Tache<void> recover(std::shared_ptr<RoomImpl> self);
  Tache<void> resume_session(std::chrono::milliseconds limit);
  Tache<void> rejoin_session(std::chrono::steady_clock::time_point deadline);
  // Sends the kept reliable messages past `after` (a resume), or those never sent (a new join).
  Tache<void> send_reliable_backlog(std::optional<std::uint32_t> after);
  bool send_on_channel(bool reliable, const std::string& bytes, std::string& error);
  // Watches the engine of `generation` for a path that goes silent; holds the room only briefly.
  static Tache<void> watch_media(std::weak_ptr<RoomImpl> weak, std::uint64_t generation);
  bool expects_media() const;
  Tache<void> handle(livekit_pb::SignalResponse message);
  void on_participants(const livekit_pb::ParticipantUpdate& update);
  void drop_remote(const std::string& sid, DisconnectReason reason);
  void on_speakers(const livekit_pb::SpeakersChanged& speakers);
  void on_room(const livekit_pb::Room& room);
  void on_server_mute(const livekit_pb::MuteTrackRequest& mute);
  void on_track_unpublished(const std::string& sid);
  Tache<void> on_subscriber_offer(livekit_pb::SessionDescription offer);
  void on_trickle(const livekit_pb::TrickleRequest& trickle);
  void on_request_response(const livekit_pb::RequestResponse& response);
  void on_receiver(std::shared_ptr<ReceiveBranch> branch);
  void on_receiver_gone(GstPad* pad);
  void on_data(const std::string& bytes, DataKind kind);
  void on_peer_state(bool publisher, GstWebRTCPeerConnectionState state);
  void on_dtls(bool publisher, bool matches);
  void resolve_subscriptions();
  void end_subscription(const std::string& track_sid);
  void update_publication_gates();
  Tache<void> negotiate_publisher();
  static Tache<void> negotiation_loop(std::shared_ptr<RoomImpl> self);
  static Tache<void> renegotiate(std::shared_ptr<RoomImpl> self);  // failures only logged
  Tache<void> wait_publisher_ready(std::chrono::milliseconds limit);
  // Ends everything; `reason`: announce Disconnected (a loss or the server's leave), else quiet.
  Tache<void> teardown(std::optional<DisconnectReason> reason, bool send_leave);
  void post(std::function<void(RoomImpl&)> work);
  // A connection's candidates wait while its description is being made, so that the server never
  // receives a candidate before the offer or answer it belongs to.
  void hold_candidates(bool publisher);
  void send_candidate(bool publisher, livekit_pb::SignalRequest trickle);
  void release_candidates(bool publisher);
  void emit(RoomEvent event);
  ParticipantInfo view(const Remote& remote) const;
  std::string identity_of(const std::string& participant_sid) const;

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  RoomOptions options_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<SignalClient> signal_;  // replaced on the strand, under mutex_
  std::shared_ptr<AsyncQueue<RoomEvent>> events_;
  std::string url_;
  JoinParameters join_parameters_;

  mutable std::mutex mutex_;  // the model below, for readers on other threads
  RoomInfo room_;
  std::string local_sid_;
  std::string local_identity_;
  Attributes local_attributes_;
  float local_level_ = 0;
  bool local_speaking_ = false;
  std::map<std::string, Remote> remotes_;              // by participant sid
  std::map<std::string, Publication> publications_;    // by track sid

  // engine (strand)
  GstElement* pipeline_ = nullptr;
  std::shared_ptr<Peer> publisher_;
  std::shared_ptr<Peer> subscriber_;
  GstWebRTCDataChannel* reliable_ = nullptr;
  GstWebRTCDataChannel* lossy_ = nullptr;
  std::vector<GstWebRTCDataChannel*> remote_channels_;
  std::map<std::string, std::shared_ptr<ReceiveBranch>> receivers_;  // by mid
  std::map<std::string, std::string> mid_tracks_;                    // mid → track sid (current offer)
  std::map<std::string, Subscription> subscriptions_;                // by track sid
  std::shared_ptr<AudioModule> module_;
  std::vector<std::shared_ptr<PublishBranch>> abandoned_;  // a pipeline that would not stop still runs them
  std::vector<std::shared_ptr<Peer>> abandoned_peers_;
  int module_users_ = 0;
  std::shared_ptr<AsyncQueue<bool>> subscriber_ready_ = std::make_shared<AsyncQueue<bool>>(1);
  bool subscriber_connected_ = false;
  bool publisher_connected_ = false;
  bool publisher_negotiated_ = false;
  bool started_ = false;
  bool loopback_server_ = false;
  bool closed_ = false;
  std::uint64_t engine_generation_ = 0;  // work posted by an engine since stopped is dropped

  // reconnection
  bool reconnecting_ = false;
  bool rejoin_needed_ = false;
  // Silence that counts as lost media soon after a rejoin for silence (watch_media).
  std::chrono::milliseconds silence_limit_{0};
  std::optional<std::chrono::steady_clock::time_point> last_silence_rejoin_;
  Attributes own_attributes_;  // what set_attributes asked for, applied again after a new join
  std::deque<ReliableMessage> reliable_log_;
  std::vector<std::pair<std::shared_ptr<LocalTrack>, TrackPublishOptions>> rejoin_tracks_;  // to publish again
  std::uint32_t data_sequence_ = 0;

  // requests awaiting the server
  std::map<std::string, std::shared_ptr<AsyncQueue<Answer<livekit_pb::TrackInfo>>>> pending_tracks_;  // by cid
  std::map<std::uint32_t, std::shared_ptr<AsyncQueue<std::string>>> pending_requests_;              // "" = accepted
  std::uint32_t next_request_id_ = 1;
  std::uint32_t next_offer_id_ = 1;
  std::uint64_t negotiation_requested_ = 0;
  std::uint64_t negotiation_done_ = 0;
  bool negotiating_ = false;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<AsyncQueue<std::string>>>> negotiation_waiters_;
  std::shared_ptr<AsyncQueue<std::string>> answer_waiter_;
  struct HeldCandidates {
    bool holding = false;
    std::vector<livekit_pb::SignalRequest> trickles;
  };
  HeldCandidates held_candidates_[2];  // [publisher]
};

}  // namespace plateforme::livekit
