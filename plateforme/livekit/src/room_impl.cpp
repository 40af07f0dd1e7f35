/*
 * Runs one room session: it joins the server, builds the media pipeline with one peer for sending
 * and one for receiving, keeps a model of the room, and turns server messages into events. Session
 * work runs on one strand; GStreamer callbacks and public calls get there through post or
 * co_spawn, while mutex_ guards the parts of the model that other threads read. An engine
 * (pipeline, peers, channels) can be replaced during a session, so engine_generation_ is compared
 * after waits to drop what belongs to an old one. The order is join, apply_join, build_engine,
 * signal_loop, then waiting for the subscriber; teardown sets closed_ before it stops the engine.
 */
#include "room_impl.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <future>
#include <random>
#include <set>
#include <thread>

#include "attente.hpp"
#include "journal.hpp"
#include "sdp.hpp"

namespace plateforme::livekit {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Bounds a whole publish request, including the time spent waiting for a lost link and asking
// again, not each try.
constexpr auto PUBLISH_LIMIT = 10s;
// Bounds the wait for the server's answer to one offer. negotiate_publisher waits twice as long,
// because its request may first have to sit out the offer already under way.
constexpr auto ANSWER_LIMIT = 10s;
constexpr auto CLOSE_LIMIT = 5s;
constexpr auto DATA_READY_LIMIT = 10s;
// Reliable messages kept for sending again after a resume. Past this count the oldest go first,
// sent or not, so the 1025th message pushes out the first.
constexpr std::size_t RELIABLE_LOG_SIZE = 1024;

// Appends 16 characters drawn from 62 to the prefix. The generator is static and so shared by the
// rooms of the process, which may run on different threads: hence its own mutex rather than a
// room's.
std::string random_id(const char* prefix) {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::lock_guard lock(m);
  std::string out = prefix;
  // The array's size counts the terminating NUL, so one is taken off to keep it out of the id.
  for (int i = 0; i < 16; ++i) out += ALPHABET[rng() % (sizeof ALPHABET - 1)];
  return out;
}

TrackKind kind_of(livekit_pb::TrackType type) { return type == livekit_pb::AUDIO ? TrackKind::audio : TrackKind::video; }

TrackPublicationInfo publication_info(const livekit_pb::TrackInfo& t) {
  TrackPublicationInfo info;
  info.sid = t.sid();
  info.name = t.name();
  info.kind = kind_of(t.type());
  // The number comes from the server and is checked before the cast: 0 to 4 map straight onto
  // TrackSource, while 5 or -1 becomes unknown.
  const int source = static_cast<int>(t.source());
  info.source = source >= 0 && source <= 4 ? static_cast<TrackSource>(source) : TrackSource::unknown;
  info.muted = t.muted();
  info.width = t.width();
  info.height = t.height();
  info.simulcast = t.simulcast();
  info.mime_type = t.mime_type();
  return info;
}

Attributes attributes_of(const livekit_pb::ParticipantInfo& p) { return Attributes(p.attributes().begin(), p.attributes().end()); }

// New and changed keys with their value; removed keys with "".
Attributes attribute_changes(const Attributes& before, const Attributes& after) {
  // With before {a:1, b:2} and after {a:1, c:3} the result is {b:"", c:3}. A key whose new value
  // is an empty string therefore reads the same as a removed one. An empty result means nothing
  // changed, and callers then send no event.
  Attributes changed;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end() || it->second != v) changed[k] = v;
  }
  for (const auto& [k, v] : before)
    if (!after.count(k)) changed[k] = "";
  return changed;
}

// Returns a copy, so the result stays valid once the caller has released mutex_ or replaced the
// participant's info.
std::optional<livekit_pb::TrackInfo> find_track(const livekit_pb::ParticipantInfo& p, const std::string& sid) {
  for (const auto& t : p.tracks())
    if (t.sid() == sid) return t;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// construction, model readers

RoomImpl::RoomImpl(asio::any_io_executor executor, RoomOptions options)
    : strand_(asio::make_strand(executor)),
      options_(options),
      executor_(executor),
      signal_(std::make_shared<SignalClient>(executor)),
      events_(std::make_shared<AsyncQueue<RoomEvent>>()) {}

RoomImpl::~RoomImpl() {
  // Normally closed already; a room dropped without close still stops its media.
  if (pipeline_) {
    // The pipeline is stopped before the peers are let go, so that its streaming threads no longer
    // run through elements whose owners are disappearing.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    publisher_.reset();
    subscriber_.reset();
    gst_object_unref(pipeline_);
  }
  events_->close();
}

// The way onto the strand from other threads. Queued work holds only a weak reference: it does not
// keep the room alive, and it is dropped when the room has gone by the time its turn comes.
void RoomImpl::post(std::function<void(RoomImpl&)> work) {
  asio::post(strand_, [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// signal_ is replaced under the lock when the session is resumed or joined again. Callers off the
// strand take this copy, which also keeps their client alive while they use it; code on the strand
// reads the member directly.
std::shared_ptr<SignalClient> RoomImpl::signal() const {
  std::lock_guard lock(mutex_);
  return signal_;
}

// Opens the period during which this side's candidates are kept back, so that the server gets the
// offer or answer they belong to first. The bool is the index: 1 for the publisher, 0 for the
// subscriber. Each hold needs a release_candidates, or a reset by stop_engine, else candidates
// pile up unsent.
void RoomImpl::hold_candidates(bool publisher) { held_candidates_[publisher].holding = true; }

void RoomImpl::send_candidate(bool publisher, livekit_pb::SignalRequest trickle) {
  auto& held = held_candidates_[publisher];
  if (held.holding) {
    held.trickles.push_back(std::move(trickle));
  } else {
    signal_->send(trickle);
  }
}

void RoomImpl::release_candidates(bool publisher) {
  auto& held = held_candidates_[publisher];
  held.holding = false;
  // The list is emptied before the sending starts, so a second release sends nothing twice. Once
  // the room is closed the held candidates are simply discarded.
  for (auto& t : std::exchange(held.trickles, {}))
    if (!closed_) signal_->send(t);
}

// Silent once closed_ is set, which is what keeps Disconnected the last event: teardown pushes
// that one directly, before it sets the flag.
void RoomImpl::emit(RoomEvent event) {
  if (!closed_) events_->push(std::move(event));
}

RoomInfo RoomImpl::info() const {
  std::lock_guard lock(mutex_);
  return room_;
}

std::string RoomImpl::local_identity() const {
  std::lock_guard lock(mutex_);
  return local_identity_;
}

std::string RoomImpl::local_sid() const {
  std::lock_guard lock(mutex_);
  return local_sid_;
}

Attributes RoomImpl::local_attributes() const {
  std::lock_guard lock(mutex_);
  return local_attributes_;
}

float RoomImpl::local_audio_level() const {
  std::lock_guard lock(mutex_);
  return local_speaking_ ? local_level_ : 0.0f;
}

// Takes no lock itself: the caller must hold mutex_ for as long as it uses the Remote. The stored
// level outlives the speech, so it is shown only while the participant speaks and reads 0
// otherwise.
ParticipantInfo RoomImpl::view(const Remote& r) const {
  ParticipantInfo p;
  p.sid = r.info.sid();
  p.identity = r.info.identity();
  p.name = r.info.name();
  p.metadata = r.info.metadata();
  p.kind = static_cast<ParticipantKind>(static_cast<int>(r.info.kind()));
  p.attributes = attributes_of(r.info);
  p.audio_level = r.speaking ? r.level : 0.0f;
  p.speaking = r.speaking;
  for (const auto& t : r.info.tracks()) p.tracks.push_back(publication_info(t));
  return p;
}

std::vector<ParticipantInfo> RoomImpl::remote_participants() const {
  std::lock_guard lock(mutex_);
  std::vector<ParticipantInfo> out;
  for (const auto& [sid, r] : remotes_) out.push_back(view(r));
  return out;
}

std::optional<ParticipantInfo> RoomImpl::remote_participant(const std::string& identity) const {
  std::lock_guard lock(mutex_);
  // The map is keyed by sid, and an identity may come back under a new sid, so a lookup by
  // identity walks the entries.
  for (const auto& [sid, r] : remotes_)
    if (r.info.identity() == identity) return view(r);
  return std::nullopt;
}

std::string RoomImpl::identity_of(const std::string& participant_sid) const {
  std::lock_guard lock(mutex_);
  auto it = remotes_.find(participant_sid);
  return it == remotes_.end() ? std::string() : it->second.info.identity();
}

// ---------------------------------------------------------------------------------------------
// connection

Tache<Connection> connect(asio::any_io_executor executor, std::string url, std::string token, RoomOptions options) {
  if (options.single_peer_connection) throw Error("le chemin de signalisation « /rtc/v1 » n'est pas pris en charge");
  ensure_gstreamer();
  auto room = std::make_shared<RoomImpl>(executor, options);
  // Throws when the join fails, after start_on_strand has torn the session down; the caller then
  // gets no Connection at all.
  co_await room->start(std::move(url), std::move(token));
  Connection c;
  // The event queue must be taken from the room before the next line moves the pointer away.
  c.events = std::make_unique<RoomEvents>(room->events());
  c.room = std::move(room);
  co_return c;
}

Tache<void> RoomImpl::start(std::string url, std::string token) {
  co_await asio::co_spawn(strand_, start_on_strand(std::move(url), std::move(token)), asio::use_awaitable);
}

Tache<void> RoomImpl::start_on_strand(std::string url, std::string token) {
  // One deadline covers both the signalling join and the media connection: with a timeout of 10 s
  // and a join that took 4 s, the media has 6 s left.
  const auto deadline = std::chrono::steady_clock::now() + options_.connect_timeout;
  // A coroutine cannot co_await inside a catch block. The message is saved here so that the
  // teardown can run after the handler, before the error is thrown again.
  std::string failure;
  try {
    join_parameters_.auto_subscribe = options_.auto_subscribe;
    join_parameters_.adaptive_stream = options_.adaptive_stream;
    const auto address = parse_signal_url(url);
    // Remembered for the engines built later, which then restrict both peers to loopback. The test
    // is on the text of the host, so a name that merely resolves to a local address does not
    // count.
    loopback_server_ = address.host == "localhost" || address.host == "::1" || address.host.starts_with("127.");
    // Kept for a later resume or rejoin, and copied here because the join below moves the string
    // away.
    url_ = url;
    auto join = co_await signal_->join(std::move(url), std::move(token), join_parameters_, options_.connect_timeout);
    apply_join(join);
    {
      // People already present at the first join enter the model without ParticipantConnected
      // events. A rejoin goes through on_participants instead, which announces the differences.
      std::lock_guard lock(mutex_);
      for (const auto& p : join.other_participants()) {
        if (p.state() == livekit_pb::ParticipantInfo::DISCONNECTED) continue;
        remotes_[p.sid()] = Remote{p};
      }
    }
    log_signal()->info("salle {} rejointe comme {}", join.room().name(), join.participant().identity());
    build_engine(join);
    asio::co_spawn(strand_, signal_loop(shared_from_this()), asio::detached);
    // When the server does not treat the subscriber as the primary connection, the publisher is
    // negotiated at once. Otherwise that waits until a track is published or data is sent, which
    // spares a session that only receives the extra negotiation.
    if (!join.subscriber_primary()) asio::co_spawn(strand_, negotiate_publisher(), asio::detached);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Yields true once the subscriber is both connected and verified, false when a connection
    // failed or its certificate did not match, and nothing when the time ran out. The floor of 1
    // ms keeps the wait positive when the join used up the budget.
    auto ready = co_await wait_for(subscriber_ready_, std::max(left, 1ms));
    if (!ready || !*ready)
      throw Error("connexion média impossible : " + std::string(ready ? "connexion refusée" : "délai dépassé"));
    // From here on a failed connection leads to link_lost and a recovery. Before this point it has
    // to fail the join through subscriber_ready_, since there is no session yet to get back.
    started_ = true;
    co_return;
  } catch (const Error& e) {
    failure = e.what();
  }
  // No reason is given, so no Disconnected event is queued: the caller learns of the failure from
  // the exception.
  co_await teardown(std::nullopt, true);
  throw Error(failure);
}

// The session's own state from a join answer; the remote participants are the caller's.
void RoomImpl::apply_join(const livekit_pb::JoinResponse& join) {
  // These go into the parameters reused by later joins and resumes, so the ping timing the server
  // asked for here carries over to the next signalling client.
  join_parameters_.ping_interval_s = join.ping_interval();
  join_parameters_.ping_timeout_s = join.ping_timeout();
  std::lock_guard lock(mutex_);
  const auto& r = join.room();
  room_ = RoomInfo{r.sid(), r.name(), r.metadata(), r.active_recording(), r.num_participants(), r.num_publishers()};
  local_sid_ = join.participant().sid();
  local_identity_ = join.participant().identity();
  local_attributes_ = attributes_of(join.participant());
}

void RoomImpl::build_engine(const livekit_pb::JoinResponse& join) {
  // Each engine gets its own number. Callbacks and coroutines remember it, and leave without
  // acting once the room has moved on to another.
  const auto generation = ++engine_generation_;
  pipeline_ = gst_pipeline_new("salle-livekit");
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  // The handler runs in the thread that posts the message and drops each one after logging the
  // errors. Nothing here reads the bus, so messages let through would only pile up in its queue.
  gst_bus_set_sync_handler(
      bus,
      +[](GstBus*, GstMessage* message, gpointer) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GError* error = nullptr;
          gchar* debug = nullptr;
          gst_message_parse_error(message, &error, &debug);
          log_media()->warn("{} : {}", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error ? error->message : "?");
          if (error) g_error_free(error);
          g_free(debug);
        }
        return GST_BUS_DROP;
      },
      nullptr, nullptr);
  // gst_pipeline_get_bus returned a reference of our own; the pipeline keeps the bus alive with
  // its own.
  gst_object_unref(bus);

  std::vector<IceServerConfig> servers;
  for (const auto& s : join.ice_servers())
    servers.push_back({std::vector<std::string>(s.urls().begin(), s.urls().end()), s.username(), s.credential()});

  auto weak = weak_from_this();
  // Work an engine posts after it was replaced must not touch the new one.
  auto post = [weak, generation](std::function<void(RoomImpl&)> work) {
    // The generation is compared on the strand when the work runs, not when it is posted, because
    // the engine may be replaced while the work waits in the queue.
    if (auto self = weak.lock())
      self->post([generation, work = std::move(work)](RoomImpl& room) {
        if (room.engine_generation_ == generation) work(room);
      });
  };
  auto callbacks = [weak, post](bool publisher) {
    Peer::Callbacks c;
    // Called by the peer off the strand, so only the index and the text are captured. The mid is
    // looked up later on the strand, from the peer that is current by then, and the request goes
    // through send_candidate so that it respects a hold.
    c.local_candidate = [post, publisher](unsigned mline, std::string candidate) {
      post([publisher, mline, candidate = std::move(candidate)](RoomImpl& room) {
        if (room.closed_) return;
        log_media()->debug("candidat local ({}) : {}", publisher ? "publication" : "abonnement", candidate);
        Peer* peer = publisher ? room.publisher_.get() : room.subscriber_.get();
        nlohmann::json init{{"candidate", candidate}, {"sdpMid", peer ? peer->local_mid(mline) : ""},
                            {"sdpMLineIndex", mline}};
        livekit_pb::SignalRequest request;
        request.mutable_trickle()->set_candidateinit(init.dump());
        request.mutable_trickle()->set_target(publisher ? livekit_pb::PUBLISHER : livekit_pb::SUBSCRIBER);
        room.send_candidate(publisher, std::move(request));
      });
    };
    c.state = [post, publisher](GstWebRTCPeerConnectionState state) {
      post([publisher, state](RoomImpl& room) { room.on_peer_state(publisher, state); });
    };
    c.dtls_checked = [post, publisher](bool matches) {
      post([publisher, matches](RoomImpl& room) { room.on_dtls(publisher, matches); });
    };
    if (!publisher) {
      c.pad_added = [weak, post](GstPad* pad) {
        auto self = weak.lock();
        if (!self || !self->pipeline_) return;
        // Linked at once: a pad left unlinked would stop the stream.
        try {
          // Read at once because packets may follow the pad immediately. The check may complete
          // between this line and on_receiver, which is why on_receiver sets the gate again.
          const bool verified = self->subscriber_ && self->subscriber_->verified();
          auto branch = ReceiveBranch::create(GST_BIN(self->pipeline_), pad, verified);
          post([branch](RoomImpl& room) { room.on_receiver(branch); });
        } catch (const Error& e) {
          log_media()->warn("piste reçue ignorée : {}", e.what());
          ReceiveBranch::discard(GST_BIN(self->pipeline_), pad);
        }
      };
      c.pad_removed = [weak](GstPad* pad) {
        if (auto self = weak.lock()) {
          // The reference keeps the pad's address from being reused until the work has compared
          // it. The work is posted without the generation test because it must run to give the
          // reference back; a pad of an old engine just matches no receiver.
          gst_object_ref(pad);
          self->post([pad](RoomImpl& room) {
            room.on_receiver_gone(pad);
            gst_object_unref(pad);
          });
        }
      };
    }
    c.data_channel = [weak](GstWebRTCDataChannel* channel) {
      auto self = weak.lock();
      if (!self) return;
      // This reference ends up in remote_channels_ and is released by stop_engine once the
      // pipeline has stopped.
      gst_object_ref(channel);
      self->post([channel](RoomImpl& room) {
        room.remote_channels_.push_back(channel);
        gchar* label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        // Only the label "_lossy" marks a lossy channel. Another label, or none, counts as
        // reliable.
        const DataKind kind = label && std::string(label) == "_lossy" ? DataKind::lossy : DataKind::reliable;
        g_free(label);
        struct Context {
          std::weak_ptr<RoomImpl> room;
          DataKind kind;
        };
        // The context belongs to the signal connection and is deleted by its destroy callback when
        // the handler goes away. It holds the room weakly, since a strong reference would form a
        // cycle: the room keeps the channel and the channel would keep the room.
        g_signal_connect_data(
            channel, "on-message-data",
            G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* data, gpointer user) {
              auto* context = static_cast<Context*>(user);
              auto self = context->room.lock();
              if (!self || !data) return;
              gsize size = 0;
              const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
              // The bytes belong to the signal's argument and may be gone when it returns, so they
              // are copied before the work is queued for the strand.
              std::string copy(bytes, size);
              const DataKind kind = context->kind;
              self->post([copy = std::move(copy), kind](RoomImpl& room) { room.on_data(copy, kind); });
            }),
            new Context{room.weak_from_this(), kind},
            [](gpointer user, GClosure*) { delete static_cast<Context*>(user); }, GConnectFlags(0));
      });
    };
    return c;
  };
  // Both peers and their ICE settings must be in place before the pipeline starts playing below.
  // The subscriber's callbacks also handle media pads; the publisher's do not.
  publisher_ = std::make_shared<Peer>(GST_BIN(pipeline_), "publication", callbacks(true));
  subscriber_ = std::make_shared<Peer>(GST_BIN(pipeline_), "abonnement", callbacks(false));
  publisher_->set_ice_servers(servers);
  subscriber_->set_ice_servers(servers);
  if (loopback_server_) {
    publisher_->use_loopback_only();
    subscriber_->use_loopback_only();
  }
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw Error("pipeline média impossible à démarrer");
  // Holds the room weakly and knows its generation, so it ends by itself at its next tick after
  // this engine has been replaced.
  asio::co_spawn(strand_, watch_media(weak_from_this(), generation), asio::detached);
  // webrtcbin makes data channels only once it runs.
  reliable_ = publisher_->create_data_channel("_reliable", true, -1);
  // Outgoing data uses these two channels of the publisher. Incoming data arrives on channels the
  // server opens, which come through the data_channel callback.
  lossy_ = publisher_->create_data_channel("_lossy", false, 0);
}

// ---------------------------------------------------------------------------------------------
// signalling

Tache<void> RoomImpl::signal_loop(std::shared_ptr<RoomImpl> self) {
  // The loop is tied to the client it started with. A resume or rejoin puts another client in
  // signal_ and starts another loop; this one then leaves without reporting a lost link.
  const auto client = self->signal_;
  auto incoming = client->incoming();
  while (auto message = co_await incoming->next()) {
    if (self->closed_ || self->signal_ != client) co_return;
    try {
      // Messages are handled one after the other, in the order they came. A handler must therefore
      // not wait for something that only a later message can bring, such as the answer to an offer
      // of ours: it would wait until its timeout, with the whole session held up behind it.
      co_await self->handle(std::move(*message));
    } catch (const std::exception& e) {
      log_signal()->warn("message du serveur média non traité : {}", e.what());
    }
  }
  // The queue ended while its client was still the current one, so nobody replaced or closed it on
  // purpose. The session may still exist on the server, hence a resume rather than a new join.
  if (!self->closed_ && self->signal_ == client) {
    log_signal()->warn("signalisation perdue");
    self->link_lost(false);
  }
}

Tache<void> RoomImpl::handle(livekit_pb::SignalResponse message) {
  using R = livekit_pb::SignalResponse;
  switch (message.message_case()) {
    case R::kUpdate:
      on_participants(message.update());
      break;
    case R::kSpeakersChanged:
      on_speakers(message.speakers_changed());
      break;
    case R::kRoomUpdate:
      on_room(message.room_update().room());
      break;
    case R::kMute:
      on_server_mute(message.mute());
      break;
    case R::kTrackPublished: {
      const auto& p = message.track_published();
      // The request is found by the cid we chose, since the sid is the server's and unknown until
      // now. No entry means that the caller gave up meanwhile, and the message is ignored.
      if (auto it = pending_tracks_.find(p.cid()); it != pending_tracks_.end()) {
        it->second->push(Answer<livekit_pb::TrackInfo>{p.track(), ""});
        pending_tracks_.erase(it);
      }
      break;
    }
    case R::kTrackUnpublished:
      on_track_unpublished(message.track_unpublished().track_sid());
      break;
    case R::kOffer:
      co_await on_subscriber_offer(message.offer());
      break;
    case R::kAnswer:
      // An answer that comes when no negotiation step waits for one is dropped.
      if (answer_waiter_) answer_waiter_->push(message.answer().sdp());
      break;
    case R::kTrickle:
      on_trickle(message.trickle());
      break;
    case R::kRequestResponse:
      on_request_response(message.request_response());
      break;
    case R::kLeave: {
      const auto& leave = message.leave();
      const auto reason = from_proto(leave.reason());
      // RESUME keeps the session and its media, RECONNECT needs a new join, and anything else ends
      // the room. can_reconnect also counts as a wish for a new join, even when the action says
      // otherwise.
      if (leave.action() == livekit_pb::LeaveRequest::RESUME) {
        log_signal()->warn("le serveur média demande une reprise : {}", reason_name(reason));
        link_lost(false);
      } else if (leave.action() == livekit_pb::LeaveRequest::RECONNECT || leave.can_reconnect()) {
        log_signal()->warn("le serveur média demande une nouvelle entrée : {}", reason_name(reason));
        link_lost(true);
      } else {
        log_signal()->warn("le serveur média met fin à la session : {}", reason_name(reason));
        co_await teardown(reason, false);
      }
      break;
    }
    default:
      break;  // quality, stream state, subscription permissions…: not used
  }
}

void RoomImpl::on_participants(const livekit_pb::ParticipantUpdate& update) {
  for (const auto& p : update.participants()) {
    std::string local_sid;
    {
      std::lock_guard lock(mutex_);
      local_sid = local_sid_;
    }
    // For ourselves only the attributes are taken over. Our tracks are followed through
    // publications_ and the server's mute and unpublish messages.
    if (p.sid() == local_sid) {
      Attributes changed;
      std::string identity;
      {
        std::lock_guard lock(mutex_);
        const auto after = attributes_of(p);
        changed = attribute_changes(local_attributes_, after);
        local_attributes_ = after;
        identity = local_identity_;
      }
      if (!changed.empty()) emit(ParticipantAttributesChanged{identity, true, changed});
      continue;
    }

    // A copy of the old state, so that the differences can still be worked out after the model has
    // been overwritten and without holding mutex_ while events are sent.
    std::optional<Remote> before;
    {
      std::lock_guard lock(mutex_);
      if (auto it = remotes_.find(p.sid()); it != remotes_.end()) before = it->second;
    }

    if (p.state() == livekit_pb::ParticipantInfo::DISCONNECTED) {
      // Someone never seen here who is reported as gone causes no event.
      if (before) drop_remote(p.sid(), from_proto(p.disconnect_reason()));
      continue;
    }

    if (!before) {
      // The same identity under a new sid: the old session is gone, with its tracks.
      std::string replaced;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [sid, r] : remotes_)
          if (r.info.identity() == p.identity()) replaced = sid;
      }
      if (!replaced.empty()) drop_remote(replaced, DisconnectReason::duplicate_identity);
      {
        std::lock_guard lock(mutex_);
        remotes_[p.sid()] = Remote{p};
      }
      emit(ParticipantConnected{p.identity()});
      for (const auto& t : p.tracks()) emit(TrackPublished{p.identity(), publication_info(t)});
      continue;
    }

    // A version of 0 is treated as unknown and accepted. Otherwise an update with version 5
    // arriving after version 7 is dropped, while a second one with version 7 is still applied.
    if (p.version() != 0 && p.version() < before->info.version()) continue;  // an older state
    const auto changed = attribute_changes(attributes_of(before->info), attributes_of(p));
    {
      std::lock_guard lock(mutex_);
      // Only the info is replaced: the level and speaking flag come from on_speakers and must
      // survive an update that says nothing about them.
      remotes_[p.sid()].info = p;
    }
    if (!changed.empty()) emit(ParticipantAttributesChanged{p.identity(), false, changed});
    for (const auto& old : before->info.tracks()) {
      if (find_track(p, old.sid())) continue;
      // The subscription ends first, so the application sees TrackUnsubscribed before
      // TrackUnpublished for the same track.
      end_subscription(old.sid());
      emit(TrackUnpublished{p.identity(), publication_info(old)});
    }
    for (const auto& t : p.tracks()) {
      const auto old = find_track(before->info, t.sid());
      if (!old) {
        emit(TrackPublished{p.identity(), publication_info(t)});
      } else if (old->muted() != t.muted()) {
        if (t.muted()) {
          emit(TrackMuted{p.identity(), publication_info(t), false});
        } else {
          emit(TrackUnmuted{p.identity(), publication_info(t), false});
        }
      }
    }
  }
  // A media section may have been waiting for its owner to become known; this update may have
  // brought that owner or the missing track.
  resolve_subscriptions();
}

// Its tracks end first (the model updated before each event), then the participant itself.
void RoomImpl::drop_remote(const std::string& sid, DisconnectReason reason) {
  // Working from a copy lets the loop below run over the tracks while it deletes them from the
  // stored participant.
  std::optional<Remote> gone;
  {
    std::lock_guard lock(mutex_);
    if (auto it = remotes_.find(sid); it != remotes_.end()) gone = it->second;
  }
  if (!gone) return;
  for (const auto& t : gone->info.tracks()) {
    // Ended while the model still lists the track, so that the TrackUnsubscribed event can carry
    // its name, source and size.
    end_subscription(t.sid());
    {
      std::lock_guard lock(mutex_);
      auto& tracks = *remotes_[sid].info.mutable_tracks();
      // Deleting entry i moves the next one into its place, so the index steps back to avoid
      // skipping it.
      for (int i = 0; i < tracks.size(); ++i)
        if (tracks[i].sid() == t.sid()) tracks.DeleteSubrange(i--, 1);
    }
    emit(TrackUnpublished{gone->info.identity(), publication_info(t)});
  }
  {
    std::lock_guard lock(mutex_);
    remotes_.erase(sid);
  }
  emit(ParticipantDisconnected{gone->info.identity(), reason});
}

// The message only names speakers that changed. They are written into the model first, and the
// event is then built from the whole model, so it lists everyone now speaking and not just those
// in the message.
void RoomImpl::on_speakers(const livekit_pb::SpeakersChanged& speakers) {
  std::vector<std::pair<float, std::string>> active;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : speakers.speakers()) {
      if (s.sid() == local_sid_) {
        local_level_ = s.level();
        local_speaking_ = s.active();
      } else if (auto it = remotes_.find(s.sid()); it != remotes_.end()) {
        it->second.level = s.level();
        it->second.speaking = s.active();
      }
    }
    // The local participant is put in before the remote ones. The stable sort below then keeps it
    // ahead on equal levels: local 0.3, A 0.5 and B 0.3 come out as A, local, B.
    if (local_speaking_) active.emplace_back(local_level_, local_identity_);
    for (const auto& [sid, r] : remotes_)
      if (r.speaking) active.emplace_back(r.level, r.info.identity());
  }
  std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ActiveSpeakersChanged event;
  for (auto& [level, identity] : active) event.identities.push_back(std::move(identity));
  emit(std::move(event));
}

void RoomImpl::on_room(const livekit_pb::Room& r) {
  RoomInfo now;
  std::string old_metadata;
  {
    std::lock_guard lock(mutex_);
    old_metadata = room_.metadata;
    // An empty sid or name means that the server left it out, so the known one stays. Metadata is
    // taken as it comes, since an empty value is how it gets cleared.
    room_ = RoomInfo{r.sid().empty() ? room_.sid : r.sid(), r.name().empty() ? room_.name : r.name(), r.metadata(),
                     r.active_recording(), r.num_participants(), r.num_publishers()};
    now = room_;
  }
  if (old_metadata != now.metadata) emit(RoomMetadataChanged{old_metadata, now.metadata});
  emit(RoomUpdated{now});
}

void RoomImpl::on_server_mute(const livekit_pb::MuteTrackRequest& mute) {
  TrackPublicationInfo info;
  std::shared_ptr<LocalTrack> track;
  std::string identity;
  {
    std::lock_guard lock(mutex_);
    auto it = publications_.find(mute.sid());
    if (it == publications_.end()) return;
    // A state already in place is neither applied, answered nor announced again.
    if (it->second.info.muted == mute.muted()) return;
    it->second.info.muted = mute.muted();
    info = it->second.info;
    track = it->second.track;
    identity = local_identity_;
  }
  // Done after the lock is released, because update_publication_gates takes mutex_ itself. The
  // track must follow first: the gates are computed from the track's own mute state, not from
  // info.muted.
  track->apply_remote_mute(mute.muted());
  update_publication_gates();
  // Tell the server the track follows, as its own clients do.
  livekit_pb::SignalRequest request;
  request.mutable_mute()->set_sid(mute.sid());
  request.mutable_mute()->set_muted(mute.muted());
  signal_->send(request);
  if (mute.muted()) {
    emit(TrackMuted{identity, info, true});
  } else {
    emit(TrackUnmuted{identity, info, true});
  }
}

// The server took one of our tracks down: stop sending it and leave it out of the next offer, as
// our own unpublish does.
void RoomImpl::on_track_unpublished(const std::string& sid) {
  auto publication = withdraw_publication(sid);
  if (!publication) return;
  emit(TrackUnpublished{local_identity(), publication->info});
  // Started on its own rather than awaited: this runs inside the signalling loop, which has to be
  // free to deliver the answer to the offer.
  asio::co_spawn(strand_, renegotiate(shared_from_this()), asio::detached);
}

// Takes a publication out of the room without telling the server; callers renegotiate afterwards.
// An unknown sid gives nullopt, so the second of two withdrawals does nothing.
std::optional<RoomImpl::Publication> RoomImpl::withdraw_publication(const std::string& sid) {
  Publication publication;
  {
    std::lock_guard lock(mutex_);
    auto it = publications_.find(sid);
    if (it == publications_.end()) return std::nullopt;
    publication = std::move(it->second);
    publications_.erase(it);
  }
  if (publication.branch) publication.branch->remove();
  publication.track->unbind();
  // Only tracks that use the audio module are counted, and the last one to leave ends its use.
  // With two such tracks the first withdrawal brings the count to 1 and the module stays in use.
  if (publication.track->audio_module() && --module_users_ == 0 && module_) module_->end_use();
  return publication;
}

// For callers that start a negotiation and do not wait for it: a failure is logged here, as nobody
// else would see it.
Tache<void> RoomImpl::renegotiate(std::shared_ptr<RoomImpl> self) {
  try {
    co_await self->negotiate_publisher();
  } catch (const Error& e) {
    log_media()->warn("renégociation de publication : {}", e.what());
  }
}

void RoomImpl::on_trickle(const livekit_pb::TrickleRequest& trickle) {
  Peer* peer = trickle.target() == livekit_pb::PUBLISHER ? publisher_.get() : subscriber_.get();
  if (!peer) return;
  // Parsing is asked not to throw. Malformed text gives a discarded value, which is not an object,
  // and the candidate is ignored by the next line.
  nlohmann::json init = nlohmann::json::parse(trickle.candidateinit(), nullptr, false);
  if (!init.is_object()) return;
  const std::string candidate = init.value("candidate", "");
  if (candidate.empty()) return;  // end of candidates
  // A missing index, or one that is not an unsigned number, falls back to the first media section.
  const unsigned mline = init.contains("sdpMLineIndex") && init["sdpMLineIndex"].is_number_unsigned()
                             ? init["sdpMLineIndex"].get<unsigned>()
                             : 0u;
  log_media()->debug("candidat distant : {}", candidate);
  peer->add_remote_candidate(mline, candidate);
}

void RoomImpl::on_request_response(const livekit_pb::RequestResponse& response) {
  if (response.has_add_track()) {
    if (auto it = pending_tracks_.find(response.add_track().cid()); it != pending_tracks_.end()) {
      // An OK is not the end of a track request: the entry stays until TrackPublished brings the
      // track's info. Only a refusal answers the waiting publisher from here.
      if (response.reason() != livekit_pb::RequestResponse::OK) {
        it->second->push(Answer<livekit_pb::TrackInfo>{std::nullopt, response.message().empty() ? "refusée" : response.message()});
        pending_tracks_.erase(it);
      }
    }
    return;
  }
  auto it = pending_requests_.find(response.request_id());
  // The request already timed out or was failed with its link, so its late answer has nobody to go
  // to.
  if (it == pending_requests_.end()) return;
  // An empty string stands for success. A refusal without text therefore needs words of its own,
  // or it would be taken for an acceptance.
  it->second->push(response.reason() == livekit_pb::RequestResponse::OK
                       ? std::string()
                       : (response.message().empty() ? std::string("request refused") : response.message()));
  pending_requests_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// subscriber side

Tache<void> RoomImpl::on_subscriber_offer(livekit_pb::SessionDescription offer) {
  if (!subscriber_) co_return;
  // The engine may stop while webrtcbin answers: a stale answer belongs to no link.
  const auto engine = engine_generation_;
  // A reference of our own keeps the peer alive during the wait, even if the engine is stopped and
  // drops it.
  const auto peer = subscriber_;
  // webrtcbin can find candidates while it is still making the answer. They wait until the answer
  // has been sent below.
  hold_candidates(false);
  std::string answer;
  try {
    answer = co_await peer->answer_offer(offer.sdp());
  } catch (...) {
    // stop_engine has already reset the held candidates, and a hold found now would belong to the
    // next engine, so it is left alone.
    if (engine_generation_ != engine) co_return;
    release_candidates(false);
    throw;
  }
  if (engine_generation_ != engine) co_return;
  livekit_pb::SignalRequest request;
  request.mutable_answer()->set_type("answer");
  request.mutable_answer()->set_sdp(answer);
  // The offer's id goes back with the answer, so that the server can tell which of its offers this
  // replies to.
  request.mutable_answer()->set_id(offer.id());
  signal_->send(request);
  release_candidates(false);

  // Which track each section now carries; a section that changed track or stopped ends the old one.
  std::map<std::string, std::string> mapping;
  for (const auto& s : parse_sdp_sections(offer.sdp())) {
    if (s.media != "audio" && s.media != "video") continue;
    // Port 0 marks a section that is switched off. Directions are those of the server's offer, so
    // only the sections it sends on can carry a remote track.
    if (s.port == 0 || (s.direction != "sendonly" && s.direction != "sendrecv")) continue;
    std::string sid = s.track_id;
    // The server's own table wins over the id found in the SDP: if section "1" names track x but
    // the table maps "1" to y, then y is used. A section with neither is left out.
    if (auto it = offer.mid_to_track_id().find(s.mid); it != offer.mid_to_track_id().end()) sid = it->second;
    if (!sid.empty()) mapping[s.mid] = sid;
  }
  // Old tracks are ended before the new mapping is looked at. A branch whose section went from
  // track x to track y thus lets go of x before resolve_subscriptions gives it y.
  for (const auto& [mid, sid] : mid_tracks_) {
    auto now = mapping.find(mid);
    if (now == mapping.end() || now->second != sid) end_subscription(sid);
  }
  mid_tracks_ = std::move(mapping);
  resolve_subscriptions();
}

void RoomImpl::on_receiver(std::shared_ptr<ReceiveBranch> branch) {
  if (closed_) {
    branch->remove();
    return;
  }
  // A section has one receiver at a time: a new pad for the same mid first ends the track of the
  // old branch, then removes that branch.
  if (auto old = receivers_.find(branch->mid()); old != receivers_.end()) {
    if (auto t = old->second->track()) end_subscription(t->sid());
    old->second->remove();
  }
  // Brings the gate up to date with a certificate check that may have finished since the branch
  // was made on GStreamer's thread.
  branch->set_open(subscriber_ && subscriber_->verified());
  // An audio branch that arrives after the module came into use is connected here; those already
  // present are connected when the first module track is published.
  if (module_users_ > 0 && module_ && branch->kind() == TrackKind::audio) branch->set_playout(module_->playout_input());
  receivers_[branch->mid()] = branch;
  resolve_subscriptions();
}

void RoomImpl::on_receiver_gone(GstPad* pad) {
  for (auto it = receivers_.begin(); it != receivers_.end(); ++it) {
    if (it->second->webrtc_pad() != pad) continue;
    if (auto t = it->second->track()) end_subscription(t->sid());
    // The iterator is dead after the erase below, so the function returns at once instead of going
    // on with the loop.
    it->second->remove();
    receivers_.erase(it);
    return;
  }
}

// A track is subscribed once its section carries media here and its owner is known.
void RoomImpl::resolve_subscriptions() {
  // The offer, the pad and the owner's participant update can come in different orders. Each of
  // them calls this, and the last to arrive completes the subscription. Sids already subscribed
  // are skipped, which makes repeated calls harmless.
  for (auto& [mid, branch] : receivers_) {
    auto mapped = mid_tracks_.find(mid);
    if (mapped == mid_tracks_.end()) continue;
    const std::string& sid = mapped->second;
    if (subscriptions_.count(sid)) continue;
    std::string owner_sid, owner_identity;
    livekit_pb::TrackInfo owner_track;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [psid, r] : remotes_) {
        if (auto t = find_track(r.info, sid)) {
          owner_sid = psid;
          owner_identity = r.info.identity();
          owner_track = *t;
        }
      }
    }
    if (owner_sid.empty()) continue;  // its owner's update has not come yet
    auto track = std::make_shared<RemoteTrack>(branch->kind(), sid);
    std::weak_ptr<RoomImpl> weak = weak_from_this();
    // The provider holds the room weakly, as the application may keep the track longer than the
    // room. It goes to the strand because the maps that the statistics need belong there, and it
    // gives an empty list once the room is gone.
    track->set_stats_provider([weak, sid]() -> Tache<std::vector<InboundRtpStats>> {
      auto self = weak.lock();
      if (!self) co_return std::vector<InboundRtpStats>{};
      co_return co_await asio::co_spawn(self->strand_, self->stats_on_strand(sid), asio::use_awaitable);
    });
    // The track is attached to its branch and recorded before the event goes out, so an
    // application that reacts at once finds it fully set up.
    branch->set_track(track);
    subscriptions_[sid] = Subscription{mid, owner_sid, track};
    auto info = publication_info(owner_track);
    info.kind = branch->kind();
    emit(TrackSubscribed{track, info, owner_identity});
  }
}

void RoomImpl::end_subscription(const std::string& track_sid) {
  auto it = subscriptions_.find(track_sid);
  if (it == subscriptions_.end()) return;
  // Taken out of the map before anything else happens, so a second call for the same sid finds
  // nothing and the track ends only once.
  Subscription sub = std::move(it->second);
  subscriptions_.erase(it);
  if (!sub.track) return;
  // The branch may already feed another track. It is cleared only if it still carries the one
  // being ended.
  if (auto r = receivers_.find(sub.mid); r != receivers_.end() && r->second->track() == sub.track)
    r->second->set_track(nullptr);
  sub.track->end();
  TrackPublicationInfo info;
  std::string identity;
  {
    std::lock_guard lock(mutex_);
    if (auto p = remotes_.find(sub.participant_sid); p != remotes_.end()) {
      identity = p->second.info.identity();
      // When the owner or the track has already left the model, the event carries just the sid and
      // kind set below.
      if (auto t = find_track(p->second.info, track_sid)) info = publication_info(*t);
    }
  }
  info.sid = track_sid;
  info.kind = sub.track->kind();
  emit(TrackUnsubscribed{identity, info});
}

Tache<std::vector<InboundRtpStats>> RoomImpl::stats_on_strand(std::string track_sid) {
  std::vector<InboundRtpStats> out;
  auto sub = subscriptions_.find(track_sid);
  // Each missing piece gives an empty list rather than an error, as the track can end while the
  // application asks. Audio tracks give an empty list too.
  if (closed_ || sub == subscriptions_.end() || !subscriber_) co_return out;
  auto receiver = receivers_.find(sub->second.mid);
  if (receiver == receivers_.end()) co_return out;
  auto branch = receiver->second;
  if (branch->kind() != TrackKind::video) co_return out;
  GstElement* webrtc = subscriber_->element();
  auto reply = co_await await_promise(
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise); }, 5s,
      "get-stats");
  InboundRtpStats stats;
  stats.track_sid = track_sid;
  stats.ssrc = branch->ssrc();
  if (reply) {
    // The GStreamer callback is a plain function and cannot capture, so what it looks for and
    // where it writes travel in this struct. It lives on this frame, which is enough because the
    // walk is finished when gst_structure_foreach returns.
    struct Search {
      std::uint32_t ssrc;
      InboundRtpStats* stats;
    } search{branch->ssrc(), &stats};
    gst_structure_foreach(
        reply.get(),
        +[](GQuark, const GValue* value, gpointer data) -> gboolean {
          auto* s = static_cast<Search*>(data);
          // TRUE means carry on with the next entry. Entries of another type or stream are passed
          // over this way; FALSE would stop the walk.
          if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
          const GstStructure* entry = gst_value_get_structure(value);
          GstWebRTCStatsType type{};
          if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr) ||
              type != GST_WEBRTC_STATS_INBOUND_RTP)
            return TRUE;
          guint ssrc = 0;
          gst_structure_get_uint(entry, "ssrc", &ssrc);
          if (ssrc != s->ssrc) return TRUE;
          guint64 u64 = 0;
          gint64 i64 = 0;
          guint u32 = 0;
          gdouble d = 0;
          // Each figure is written only when the field is there with the expected type, so an
          // absent one leaves the default in place.
          if (gst_structure_get_uint64(entry, "packets-received", &u64)) s->stats->packets_received = u64;
          if (gst_structure_get_uint64(entry, "bytes-received", &u64)) s->stats->bytes_received = u64;
          if (gst_structure_get_int64(entry, "packets-lost", &i64)) s->stats->packets_lost = i64;
          if (gst_structure_get_double(entry, "jitter", &d)) s->stats->jitter = d;
          if (gst_structure_get_uint(entry, "nack-count", &u32)) s->stats->nack_count = u32;
          if (gst_structure_get_uint(entry, "pli-count", &u32)) s->stats->pli_count = u32;
          if (gst_structure_get_uint(entry, "fir-count", &u32)) s->stats->fir_count = u32;
          return TRUE;
        },
        &search);
  }
  // The branch adds the decoder's side, even when webrtcbin gave no reply in time.
  branch->fill(stats);
  out.push_back(stats);
  co_return out;
}

void RoomImpl::on_data(const std::string& bytes, DataKind kind) {
  // Data is held to the same rule as media: nothing is taken from a connection whose certificate
  // has not been checked.
  if (closed_ || !subscriber_ || !subscriber_->verified()) return;
  livekit_pb::DataPacket packet;
  if (!packet.ParseFromString(bytes) || !packet.has_user()) return;
  const auto& user = packet.user();
  DataReceived event;
  event.payload.assign(user.payload().begin(), user.payload().end());
  if (user.has_topic()) event.topic = user.topic();
  event.kind = kind;
  // The packet's own field comes first, and the one inside the user message is used only when that
  // is empty.
  std::string sender = packet.participant_identity().empty() ? user.participant_identity() : packet.participant_identity();
  if (!sender.empty()) {
    std::lock_guard lock(mutex_);
    // The sender is named only if someone in the room has that identity. Otherwise the message is
    // still delivered, with sender_identity left unset.
    for (const auto& [sid, r] : remotes_)
      if (r.info.identity() == sender) event.sender_identity = sender;
  }
  emit(std::move(event));
}

// ---------------------------------------------------------------------------------------------
// connection states and the certificate check

void RoomImpl::on_peer_state(bool publisher, GstWebRTCPeerConnectionState state) {
  if (closed_) return;
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    (publisher ? publisher_connected_ : subscriber_connected_) = true;
    // Readiness needs both the connection and the certificate check, and either can come first.
    // This covers the check coming first; on_dtls covers the other order.
    if (!publisher && subscriber_->verified()) subscriber_ready_->push(true);
  } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
    log_media()->warn("connexion {} en échec", publisher ? "de publication" : "d'abonnement");
    // During the first join a failure of either peer makes the join fail.
    if (!started_) {
      subscriber_ready_->push(false);
    } else {
      // webrtcbin 1.22 cannot restart ICE: a failed connection needs a new session.
      link_lost(true);
    }
  }
}

void RoomImpl::on_dtls(bool publisher, bool matches) {
  if (closed_) return;
  if (!matches) {
    if (!started_) {
      subscriber_ready_->push(false);
    } else {
      // A wrong certificate ends the room instead of starting a recovery. The teardown is spawned
      // because this function is not a coroutine and cannot wait for it.
      asio::co_spawn(strand_, teardown(DisconnectReason::media_failure, true), asio::detached);
    }
    return;
  }
  if (publisher) {
    update_publication_gates();
  } else {
    for (auto& [mid, branch] : receivers_) branch->set_open(true);
    if (subscriber_connected_) subscriber_ready_->push(true);
  }
}

void RoomImpl::update_publication_gates() {
  const bool verified = publisher_ && publisher_->verified();
  // A gate is open only while the publisher's certificate is checked and the track is not muted.
  // The wanted states are gathered under the lock and applied after it, so no branch is called
  // with mutex_ held.
  std::vector<std::pair<std::shared_ptr<PublishBranch>, bool>> gates;
  {
    std::lock_guard lock(mutex_);
    for (auto& [sid, p] : publications_)
      if (p.branch) gates.emplace_back(p.branch, verified && !p.track->muted());
  }
  for (auto& [branch, open] : gates) branch->set_open(open);
}

// May be called from outside the strand, which is why it reads the client through signal() and
// posts the gate update. An unknown sid changes nothing and sends nothing.
void RoomImpl::local_track_muted(const std::string& sid, bool muted) {
  {
    std::lock_guard lock(mutex_);
    auto it = publications_.find(sid);
    if (it == publications_.end()) return;
    it->second.info.muted = muted;
  }
  livekit_pb::SignalRequest request;
  request.mutable_mute()->set_sid(sid);
  request.mutable_mute()->set_muted(muted);
  signal()->send(request);
  post([](RoomImpl& room) { room.update_publication_gates(); });
}

// ---------------------------------------------------------------------------------------------
// publishing

Tache<void> RoomImpl::negotiate_publisher() {
  // Each request takes a number, and is done when an offer made at or after that number has been
  // answered. If the loop is already running, it sees the higher number and makes another offer.
  const auto generation = ++negotiation_requested_;
  auto done = std::make_shared<AsyncQueue<std::string>>(1);
  negotiation_waiters_.emplace_back(generation, done);
  if (!negotiating_) asio::co_spawn(strand_, negotiation_loop(shared_from_this()), asio::detached);
  // Long enough for the offer under way and then our own: 10 s each, 20 s in all.
  auto result = co_await wait_for(done, ANSWER_LIMIT * 2);
  if (!result) throw Error("négociation de publication sans réponse");
  // An empty result means success; otherwise it is the text of the failure.
  if (!result->empty()) throw Error(*result);
}

// One offer at a time; requests made meanwhile are answered by the next offer.
// Bound to the engine it started on: once that engine stops, it leaves everything to the next one
// (stop_engine has answered its waiters).
Tache<void> RoomImpl::negotiation_loop(std::shared_ptr<RoomImpl> self) {
  self->negotiating_ = true;
  const auto engine = self->engine_generation_;
  const auto peer = self->publisher_;
  // To be asked after each wait: the engine may have been stopped while the coroutine was
  // suspended, and the shared negotiation state then belongs to its successor.
  const auto stale = [&] { return self->engine_generation_ != engine; };
  while (self->negotiation_done_ < self->negotiation_requested_ && !self->closed_ && peer) {
    // Read before the offer is made, since a later request may concern a change the offer lacks.
    // If request 1 is under way when 2 and 3 arrive, this turn ends with 1 done, and the next
    // offer, taken at 3, answers both.
    const auto generation = self->negotiation_requested_;
    std::string failure;
    try {
      self->hold_candidates(true);
      const std::string offer = co_await peer->create_offer(align_ssrc_msid);
      if (stale()) co_return;
      // In place before the offer is sent, so the answer finds its waiter. It holds one entry and
      // is replaced for each offer.
      self->answer_waiter_ = std::make_shared<AsyncQueue<std::string>>(1);
      livekit_pb::SignalRequest request;
      request.mutable_offer()->set_type("offer");
      request.mutable_offer()->set_sdp(offer);
      request.mutable_offer()->set_id(self->next_offer_id_++);
      self->signal_->send(request);
      self->release_candidates(true);
      auto answer = co_await wait_for(self->answer_waiter_, ANSWER_LIMIT);
      if (stale()) co_return;
      self->answer_waiter_.reset();
      if (!answer) throw Error("le serveur média ne répond pas à l'offre de publication");
      co_await peer->apply_answer(*answer);
      if (stale()) co_return;
      self->publisher_negotiated_ = true;
      // The transceivers' mids are known now: every packet must carry its own.
      std::vector<std::shared_ptr<PublishBranch>> branches;
      {
        std::lock_guard lock(self->mutex_);
        for (auto& [sid, p] : self->publications_)
          if (p.branch) branches.push_back(p.branch);
      }
      for (auto& b : branches) {
        // A branch without a transceiver, or whose mid is not set yet, is passed over; a later
        // negotiation comes back to it.
        if (!b->transceiver()) continue;
        gchar* mid = nullptr;
        g_object_get(b->transceiver(), "mid", &mid, nullptr);
        if (mid) b->set_mid(mid);
        g_free(mid);
      }
      self->update_publication_gates();
    } catch (const Error& e) {
      failure = e.what();
    }
    if (stale()) co_return;
    // Needed when the step failed before its offer was sent, else the candidates would stay held.
    // After a normal step the list is already empty and this does nothing.
    self->release_candidates(true);
    self->negotiation_done_ = generation;
    // Waiters covered by this offer get its outcome, empty for success; those with a higher number
    // stay for the next turn. A failure does not end the loop, so later requests still get their
    // own offer.
    std::erase_if(self->negotiation_waiters_, [&](auto& w) {
      if (w.first > generation) return false;
      w.second->push(failure);
      return true;
    });
  }
  // Reached only while the engine is still the same. A stale loop returns earlier and leaves the
  // flag alone, because the next engine's loop may have set it.
  self->negotiating_ = false;
}

Tache<LocalTrackPublication> RoomImpl::publish_track(std::shared_ptr<LocalTrack> track, TrackPublishOptions options) {
  co_return co_await asio::co_spawn(strand_, publish_on_strand(std::move(track), std::move(options)),
                                    asio::use_awaitable);
}

// With recovering set, the call comes from the rejoin itself: it must not wait for reconnecting_
// to clear, as that happens only after the rejoin is done. A lost link is then reported as an
// error instead of being retried here, and the recovery loop decides what to do.
Tache<LocalTrackPublication> RoomImpl::publish_on_strand(std::shared_ptr<LocalTrack> track,
                                                         TrackPublishOptions options, bool recovering) {
  if (closed_) throw Error("salle fermée");
  if (!track) throw Error("aucune piste à publier");
  // A track carries a sid from bind to unbind, so it can be published only once at a time.
  // stop_engine unbinds the tracks, which lets a rejoin publish them again.
  if (!track->sid().empty()) throw Error("piste déjà publiée");
  const std::string cid = random_id("TR_");
  const bool video = track->kind() == TrackKind::video;

  livekit_pb::SignalRequest request;
  auto* add = request.mutable_add_track();
  add->set_cid(cid);
  add->set_name(track->name());
  add->set_type(video ? livekit_pb::VIDEO : livekit_pb::AUDIO);
  add->set_source(static_cast<livekit_pb::TrackSource>(static_cast<int>(options.source)));
  // The state sent here is compared with the track's own at the end, because the user can mute
  // while the server is answering.
  add->set_muted(track->muted());
  std::vector<LayerSpec> layers;
  if (video) {
    const auto& source = track->video_source();
    add->set_width(static_cast<std::uint32_t>(source->width()));
    add->set_height(static_cast<std::uint32_t>(source->height()));
    layers = camera_layers(source->width(), source->height(), options.simulcast,
                           options.video_encoding ? options.video_encoding->max_bitrate : 0,
                           options.video_encoding ? static_cast<int>(options.video_encoding->max_framerate) : 0);
    // Qualities go by position, so two layers are LOW and MEDIUM and three end with HIGH, while a
    // single one is announced as HIGH. The table has three entries, so there must be no more
    // layers than that.
    static constexpr livekit_pb::VideoQuality QUALITIES[] = {livekit_pb::LOW, livekit_pb::MEDIUM, livekit_pb::HIGH};
    for (std::size_t i = 0; i < layers.size(); ++i) {
      auto* l = add->add_layers();
      l->set_quality(layers.size() == 1 ? livekit_pb::HIGH : QUALITIES[i]);
      l->set_width(static_cast<std::uint32_t>(layers[i].width));
      l->set_height(static_cast<std::uint32_t>(layers[i].height));
      l->set_bitrate(layers[i].bitrate);
      l->set_rid(layers[i].rid);
    }
  } else {
    add->set_disable_dtx(!options.dtx);
    add->set_disable_red(true);
  }

  // Only the server's silence for the whole limit is a timeout: a track asked for while the room
  // is getting its link back waits for it, and one whose link went before the answer is asked
  // again once the link is back (the server knows it by its cid).
  auto engine = engine_generation_;
  const auto deadline = std::chrono::steady_clock::now() + PUBLISH_LIMIT;
  asio::steady_timer timer(strand_);
  std::optional<Answer<livekit_pb::TrackInfo>> published;
  while (true) {
    while (!recovering && reconnecting_ && !closed_ && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (closed_) throw Error("salle fermée");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Leaving with published still empty is what reports the timeout below.
    if (left <= 0ms) break;
    // Noted for each try: the answer is good only for the engine it was asked on, and a branch
    // must not be built on a pipeline that came later.
    engine = engine_generation_;
    // A fresh queue for each try, so an answer left over from an earlier one cannot be taken for
    // this one's.
    auto answer = std::make_shared<AsyncQueue<Answer<livekit_pb::TrackInfo>>>(1);
    pending_tracks_[cid] = answer;
    signal_->send(request);
    published = co_await wait_for(answer, left);
    // Removes the entry after a timeout. When an answer came it is already gone and the erase does
    // nothing.
    pending_tracks_.erase(cid);
    if (!recovering && published && !published->value && published->error == LINK_LOST && !closed_) {
      published.reset();
      continue;
    }
    break;
  }
  if (!published) throw Error("le serveur média n'a pas accepté la piste à temps");
  if (!published->value) throw Error("piste refusée par le serveur média : " + published->error);
  if (closed_) throw Error("salle fermée");
  if (engine_generation_ != engine || !publisher_) throw Error(LINK_LOST);
  const livekit_pb::TrackInfo info = *published->value;

  // The section's msid carries the cid: that is how the server matches it with the request.
  const std::string msid = local_sid() + " " + cid;
  std::shared_ptr<PublishBranch> branch;
  if (video) {
    branch = VideoBranch::create(GST_BIN(pipeline_), publisher_->element(), track->video_source(), layers, msid);
  } else {
    branch = AudioBranch::create(GST_BIN(pipeline_), publisher_->element(), track->audio_source(), options.dtx, msid);
  }
  if (track->audio_module()) {
    // The room keeps the first module it meets; later module tracks only raise the count.
    if (!module_) module_ = track->audio_module();
    // The first module track starts the module, after which audio already being received is also
    // sent to its playout. Branches that come later are connected in on_receiver.
    if (module_users_++ == 0) {
      module_->begin_use();
      for (auto& [mid, r] : receivers_)
        if (r->kind() == TrackKind::audio) r->set_playout(module_->playout_input());
    }
  }
  Publication publication{cid, publication_info(info), track, branch, options};
  // Read again, since the server's info reflects the request and the track may have been muted or
  // unmuted since.
  publication.info.muted = track->muted();
  {
    std::lock_guard lock(mutex_);
    // Must be in the map before the negotiation: the loop looks there for the branches that need
    // their mid and for the gates to open.
    publications_[info.sid()] = publication;
  }
  track->bind(weak_from_this(), info.sid());
  try {
    co_await negotiate_publisher();
  } catch (const Error& e) {
    {
      std::lock_guard lock(mutex_);
      publications_.erase(info.sid());
    }
    track->unbind();
    branch->remove();
    if (track->audio_module() && --module_users_ == 0) module_->end_use();
    throw;
  }
  // A mute while publishing was not sent yet: the server only knows the request's state.
  if (track->muted() != add->muted()) local_track_muted(info.sid(), track->muted());
  co_return LocalTrackPublication{info.sid(), publication.info, track};
}

Tache<void> RoomImpl::unpublish_track(std::string sid) {
  co_await asio::co_spawn(strand_, unpublish_on_strand(std::move(sid)), asio::use_awaitable);
}

Tache<void> RoomImpl::unpublish_on_strand(std::string sid) {
  if (closed_) co_return;
  // The branch is removed first, so the offer made next no longer carries the track.
  if (!withdraw_publication(sid)) throw Error("piste inconnue : " + sid);
  co_await negotiate_publisher();
}

Tache<void> RoomImpl::set_attributes(Attributes attributes) {
  co_await asio::co_spawn(strand_, set_attributes_on_strand(std::move(attributes)), asio::use_awaitable);
}

Tache<void> RoomImpl::set_attributes_on_strand(Attributes attributes) {
  if (closed_) throw Error("salle fermée");
  // Merged before the request is sent, because a rejoin sends own_attributes_ again from scratch.
  // With {a:1} set earlier and {b:2} now, a new session gets both.
  for (const auto& [k, v] : attributes) own_attributes_[k] = v;
  // Only the server's silence for the whole limit is a timeout: an update asked while the room is
  // getting its link back waits for it, and one whose link went before the answer is sent again.
  const auto deadline = std::chrono::steady_clock::now() + REQUEST_LIMIT;
  asio::steady_timer timer(strand_);
  while (true) {
    while (reconnecting_ && !closed_ && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (closed_) throw Error("salle fermée");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) throw Error("request timeout");
    const auto result = co_await request_attributes(attributes, left);
    if (closed_) throw Error("salle fermée");
    // The next turn waits until the room is back and asks again with what is left of the time
    // limit.
    if (result == LINK_LOST) continue;
    if (!result.empty()) throw Error(result);
    co_return;
  }
}

// One try, without waiting for the link, which is why the rejoin can use it while reconnecting_ is
// still set. Returns an empty string on success, else the reason.
Tache<std::string> RoomImpl::request_attributes(const Attributes& attributes, std::chrono::milliseconds limit) {
  const auto id = next_request_id_++;
  livekit_pb::SignalRequest request;
  auto* update = request.mutable_update_metadata();
  for (const auto& [k, v] : attributes) (*update->mutable_attributes())[k] = v;
  update->set_request_id(id);
  auto answer = std::make_shared<AsyncQueue<std::string>>(1);
  // Registered before sending, so that the answer always finds its entry. It is erased after the
  // wait, which makes an answer that comes later than the limit go unnoticed.
  pending_requests_[id] = answer;
  signal_->send(request);
  auto result = co_await wait_for(answer, limit);
  pending_requests_.erase(id);
  co_return result ? *result : std::string("request timeout");
}

void RoomImpl::fail_pending_requests() {
  // The text tells the waiting callers what to do: LINK_LOST makes them ask again once the room is
  // back, the other ends their call with an error.
  for (auto& [id, q] : pending_requests_) q->push(closed_ ? std::string("salle fermée") : LINK_LOST);
  pending_requests_.clear();
}

Tache<void> RoomImpl::wait_publisher_ready(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The publisher may never have been negotiated in a session that only receives. The first data
  // sent starts it, and the loop below then watches for its result.
  if (!publisher_negotiated_ && !negotiating_) asio::co_spawn(strand_, negotiate_publisher(), asio::detached);
  asio::steady_timer timer(strand_);
  while (true) {
    // Starts as closed so that a missing channel is simply waited for, until the deadline.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    if (reliable_) g_object_get(reliable_, "ready-state", &state, nullptr);
    // An open channel is not enough: nothing is sent before the publisher's certificate is
    // checked.
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && publisher_ && publisher_->verified()) co_return;
    if (closed_) throw Error("salle fermée");
    if (std::chrono::steady_clock::now() >= deadline) throw Error("canal de données indisponible");
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Tache<void> RoomImpl::publish_data(std::vector<std::uint8_t> payload, DataPublishOptions options) {
  co_await asio::co_spawn(strand_, publish_data_on_strand(std::move(payload), std::move(options)), asio::use_awaitable);
}

Tache<void> RoomImpl::publish_data_on_strand(std::vector<std::uint8_t> payload, DataPublishOptions options) {
  if (closed_) throw Error("salle fermée");
  livekit_pb::DataPacket packet;
  packet.set_kind(options.reliable ? livekit_pb::DataPacket::RELIABLE : livekit_pb::DataPacket::LOSSY);
  packet.set_participant_identity(local_identity());
  auto* user = packet.mutable_user();
  user->set_payload(std::string(payload.begin(), payload.end()));
  user->set_participant_identity(local_identity());
  if (options.topic) user->set_topic(*options.topic);
  for (const auto& d : options.destination_identities) {
    // Recipients are written both in the user message and in the packet around it.
    user->add_destination_identities(d);
    packet.add_destination_identities(d);
  }
  // Reliable messages are numbered and kept: after a resume the server says which it has.
  const std::uint32_t sequence = options.reliable ? ++data_sequence_ : 0;
  if (options.reliable) packet.set_sequence(sequence);
  std::string bytes;
  packet.SerializeToString(&bytes);
  if (options.reliable) {
    // Logged as unsent before the first wait. If the link goes at a later point,
    // send_reliable_backlog finds the message there, and the early returns below can count on it.
    reliable_log_.push_back(ReliableMessage{sequence, bytes, false});
    while (reliable_log_.size() > RELIABLE_LOG_SIZE) reliable_log_.pop_front();
    if (reconnecting_) co_return;  // sent once the room is back
  }
  co_await wait_publisher_ready(DATA_READY_LIMIT);
  if (reconnecting_ && options.reliable) co_return;
  std::string error;
  if (!send_on_channel(options.reliable, bytes, error)) {
    if (reconnecting_ && options.reliable) co_return;
    throw Error("message non envoyé : " + error);
  }
  // Looked up by number because the log may have changed during the waits: entries are added,
  // dropped or cleared. The search runs from the newest, where this message most likely is, and
  // finding nothing is fine.
  for (auto it = reliable_log_.rbegin(); it != reliable_log_.rend() && options.reliable; ++it)
    if (it->sequence == sequence) {
      it->sent = true;
      break;
    }
}

// Does not check the channel's state or the certificate: callers first go through
// wait_publisher_ready. The error text is written only when the result is false.
bool RoomImpl::send_on_channel(bool reliable, const std::string& bytes, std::string& error) {
  GstWebRTCDataChannel* channel = reliable ? reliable_ : lossy_;
  if (!channel) {
    error = "canal de données fermé";
    return false;
  }
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* failure = nullptr;
  const gboolean sent = gst_webrtc_data_channel_send_data_full(channel, data, &failure);
  g_bytes_unref(data);
  if (!sent) {
    error = failure ? failure->message : "envoi impossible";
    if (failure) g_error_free(failure);
  }
  return sent;
}

// ---------------------------------------------------------------------------------------------
// the end

Tache<void> RoomImpl::close() {
  co_await asio::co_spawn(strand_, close_on_strand(), asio::use_awaitable);
}

Tache<void> RoomImpl::close_on_strand() { co_await teardown(std::nullopt, true); }

Tache<void> RoomImpl::teardown(std::optional<DisconnectReason> reason, bool send_leave) {
  // The flag is set further down without a wait in between, so a second close or a leave from the
  // server that comes during the stop returns at once.
  if (closed_) co_return;
  if (reason) {
    events_->push(Disconnected{*reason});  // the last event
  }
  // Set before the engine stops: requests still waiting are told that the room is closed, and the
  // subscriptions ended below raise no events after Disconnected.
  closed_ = true;
  co_await stop_engine(send_leave, std::chrono::steady_clock::now() + CLOSE_LIMIT);
  // Closed last, once nothing more can be queued, which ends the application's event stream.
  events_->close();
}

Tache<void> RoomImpl::stop_engine(bool send_leave, std::chrono::steady_clock::time_point deadline) {
  // Comes first, as this function waits further down: work already posted for this engine, its
  // negotiation and its media watch must find themselves out of date before anything is taken
  // apart. Used both for the end of the room and before a rejoin, where closed_ is still false.
  ++engine_generation_;
  for (auto& [cid, q] : pending_tracks_) q->push(Answer<livekit_pb::TrackInfo>{std::nullopt, closed_ ? "salle fermée" : "connexion perdue"});
  pending_tracks_.clear();
  fail_pending_requests();
  if (answer_waiter_) answer_waiter_->close();
  answer_waiter_.reset();
  // Wakes whoever still waits for the media. A fresh queue is put in place at the end, because a
  // closed one could not serve the next engine.
  subscriber_ready_->close();
  // A negotiation step still waiting on webrtcbin ends on its own when it resumes; its loop is
  // done with this engine, and whoever waits on it is answered now.
  if (publisher_) publisher_->close();
  if (subscriber_) subscriber_->close();
  for (auto& [generation, waiter] : negotiation_waiters_) waiter->push(closed_ ? "salle fermée" : LINK_LOST);
  negotiation_waiters_.clear();
  // Counts the answered requests as done, so the next engine's loop starts with only its own.
  // Clearing the flag below lets that loop start at all.
  negotiation_done_ = negotiation_requested_;
  negotiating_ = false;

  // The link is closed before the media is taken down, and a leave is sent only when we are the
  // ones going.
  co_await signal_->close(send_leave ? std::optional(DisconnectReason::client_initiated) : std::nullopt, 2s);

  // The sids are copied first because end_subscription erases from the map being walked.
  std::vector<std::string> subscribed;
  for (const auto& [sid, sub] : subscriptions_) subscribed.push_back(sid);
  for (const auto& sid : subscribed) end_subscription(sid);
  std::map<std::string, Publication> publications;
  {
    std::lock_guard lock(mutex_);
    // The map is emptied in one step under the lock, so other threads see no half-stopped
    // publications. The tracks themselves survive in rejoin_tracks_ when the room is joining
    // again.
    publications.swap(publications_);
  }
  std::vector<std::shared_ptr<PublishBranch>> branches;  // kept until the pipeline has stopped
  for (auto& [sid, p] : publications) {
    // The source is cut off from the branch before the pipeline stops, so it no longer pushes
    // frames into it. The branch is known here by its base class, and the cast finds its sink
    // side.
    if (auto source = p.track->video_source()) source->detach(dynamic_cast<detail::VideoSink*>(p.branch.get()));
    if (auto source = p.track->audio_source()) source->detach(dynamic_cast<detail::AudioSink*>(p.branch.get()));
    p.track->unbind();
    branches.push_back(p.branch);
  }
  if (module_ && module_users_ > 0) module_->end_use();
  module_users_ = 0;
  for (auto& [mid, r] : receivers_) r->set_playout(nullptr);

  // Stopping a pipeline can hang on a stuck element: wait within the bound, never longer.
  if (pipeline_) {
    GstElement* pipeline = pipeline_;
    auto stopped = std::make_shared<std::promise<void>>();
    auto future = stopped->get_future();
    // The promise is shared with the thread because this function may give up and return first.
    // The thread touches only the raw pipeline and the promise, nothing of the room.
    std::thread([pipeline, stopped] {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      stopped->set_value();
    }).detach();
    const auto left = deadline - std::chrono::steady_clock::now();
    // The wait lasts until the deadline but at least 100 ms: with 5 s in all and 2 s spent closing
    // the link, 3 s remain, and a deadline already past still gives the pipeline a short chance.
    if (future.wait_for(std::max<std::chrono::steady_clock::duration>(left, 100ms)) == std::future_status::ready) {
      // Handles are released only here, once the pipeline is known to have stopped, as its threads
      // could still be using them before.
      for (auto* c : remote_channels_) gst_object_unref(c);
      remote_channels_.clear();
      if (reliable_) gst_object_unref(reliable_);
      if (lossy_) gst_object_unref(lossy_);
      reliable_ = lossy_ = nullptr;
      receivers_.clear();
      publisher_.reset();
      subscriber_.reset();
      gst_object_unref(pipeline_);
    } else {
      log_media()->error("arrêt du pipeline média trop long : abandonné");
      // The branches and peers are kept by the room instead of being destroyed, since the stuck
      // pipeline may still call into them.
      for (auto& b : branches) abandoned_.push_back(b);
      // the stuck pipeline keeps its elements; only our handles go
      remote_channels_.clear();
      reliable_ = lossy_ = nullptr;
      receivers_.clear();
      abandoned_peers_.push_back(std::move(publisher_));
      abandoned_peers_.push_back(std::move(subscriber_));
    }
    pipeline_ = nullptr;
  }
  mid_tracks_.clear();
  // Drops the candidates of the old connection and ends a hold that its negotiation left open, so
  // the next engine starts with sending allowed.
  for (auto& held : held_candidates_) held = HeldCandidates{};
  subscriber_connected_ = publisher_connected_ = publisher_negotiated_ = false;
  // The engine built next reports its readiness here. It holds one entry and starts empty, so an
  // old result cannot be taken for the new engine's.
  subscriber_ready_ = std::make_shared<AsyncQueue<bool>>(1);
}

}  // namespace plateforme::livekit
