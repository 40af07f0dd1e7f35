// Getting a room back after its link or its media was lost: the session is resumed when the
// server still holds it and the media connections are up, else the room joins again and puts
// its tracks, mute states and attributes back. Until then the room announces Reconnecting, and
// gives up with Disconnected(signal_close) after RoomOptions::reconnect_timeout.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

#include "attente.hpp"
#include "journal.hpp"
#include "room_impl.hpp"

namespace plateforme::livekit {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// One attempt must leave room for the next: a server back after an outage is found within
// about half a second of its return.
constexpr auto ATTEMPT_LIMIT = 3s;
constexpr auto FIRST_PAUSE = 100ms;
constexpr auto LONGEST_PAUSE = 500ms;
// A new session's media get this long per attempt: a network still cut fails it, and the next
// attempt starts soon after the network is back.
constexpr auto REJOIN_MEDIA_LIMIT = 3s;
// The subscriber's path, when it carried media (BUSY_PACKETS in a tick) shortly before it fell
// silent for SILENCE_LIMIT while a remote track we receive is unmuted, is lost. An idle
// path (keep-alives only) is never judged, nor the publisher's, which only gets reports back.
// A path judged lost again within CALM_PERIOD of the last such rejoin gets twice the silence,
// up to LONGEST_SILENCE: a starved machine or server that pauses the media for a few seconds
// would otherwise rejoin again and again, each rejoin loading it more (seen at load 60 on 8
// processors: a rejoin every 4 to 10 s until the room gave up).
// The silence must also be the server's: while the publisher's path still gets the server's
// reports, the server is reached and it is the senders that fell quiet (someone else's network,
// or their own rejoin, which made the other side of a two-person call join again in turn). And
// time this process did not run (a tick past STALLED_TICK) proves nothing about the path.
constexpr auto WATCH_TICK = 250ms;
constexpr auto STALLED_TICK = 750ms;
constexpr std::uint64_t BUSY_PACKETS = 3;
constexpr auto SILENCE_LIMIT = 2s;
constexpr auto LONGEST_SILENCE = 8s;
constexpr auto CALM_PERIOD = 30s;

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

void RoomImpl::link_lost(bool rejoin) {
  if (closed_ || !started_) return;  // a join in progress fails instead
  if (rejoin) rejoin_needed_ = true;
  if (reconnecting_) return;
  reconnecting_ = true;
  emit(Reconnecting{});
  asio::co_spawn(strand_, recover(shared_from_this()), asio::detached);
}

Tache<void> RoomImpl::recover(std::shared_ptr<RoomImpl> self) {
  const auto deadline = std::chrono::steady_clock::now() + self->options_.reconnect_timeout;
  auto pause = std::chrono::milliseconds(FIRST_PAUSE);
  asio::steady_timer timer(self->strand_);
  while (!self->closed_ && until(deadline) > 0ms) {
    const bool rejoin = self->rejoin_needed_;
    try {
      if (rejoin) {
        co_await self->rejoin_session(deadline);
      } else {
        co_await self->resume_session(std::min<std::chrono::milliseconds>(ATTEMPT_LIMIT, until(deadline)));
      }
      if (self->closed_) co_return;
      // A media failure met while resuming asks for a new join at once.
      if (!rejoin && self->rejoin_needed_) continue;
      self->reconnecting_ = false;
      self->rejoin_needed_ = false;
      log_signal()->info("salle rétablie ({})", rejoin ? "nouvelle entrée" : "reprise");
      self->emit(Reconnected{});
      co_return;
    } catch (const ResumeRefused& e) {
      log_signal()->warn("{} : nouvelle entrée", e.what());
      self->rejoin_needed_ = true;
      continue;
    } catch (const UpgradeRefused& e) {
      // The server no longer knows the session.
      log_signal()->warn("reprise impossible : {}", e.what());
      if (!rejoin && e.status == 404) {
        self->rejoin_needed_ = true;
        continue;
      }
    } catch (const Error& e) {
      log_signal()->warn("{} impossible : {}", rejoin ? "nouvelle entrée" : "reprise", e.what());
    }
    if (self->closed_) co_return;
    timer.expires_after(std::max(0ms, std::min(pause, until(deadline))));
    co_await timer.async_wait(asio::use_awaitable);
    pause = std::min<std::chrono::milliseconds>(pause * 2, LONGEST_PAUSE);
  }
  if (!self->closed_) {
    log_signal()->warn("salle perdue : pas de retour en {} s", self->options_.reconnect_timeout.count() / 1000);
    co_await self->teardown(DisconnectReason::signal_close, false);
  }
}

Tache<void> RoomImpl::resume_session(std::chrono::milliseconds limit) {
  const auto failed = [](const std::shared_ptr<Peer>& peer) {
    return !peer || peer->state() == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED;
  };
  if (failed(publisher_) || failed(subscriber_)) throw ResumeRefused("connexion média perdue");
  auto next = std::make_shared<SignalClient>(executor_);
  auto parameters = join_parameters_;
  parameters.reconnect_sid = local_sid();
  auto reconnect = co_await next->resume(url_, signal_->token(), parameters, limit);
  if (closed_ || failed(publisher_) || failed(subscriber_)) {
    co_await next->close(std::nullopt, 1s);
    if (closed_) co_return;
    throw ResumeRefused("connexion média perdue");
  }
  co_await signal_->close(std::nullopt, 100ms);
  {
    std::lock_guard lock(mutex_);
    signal_ = next;
  }
  asio::co_spawn(strand_, signal_loop(shared_from_this()), asio::detached);

  // Requests sent while the link was down were lost: the mute states again, attribute updates
  // are sent again by their callers, and an offer that never got its answer is made anew.
  fail_pending_requests();
  for (auto& [cid, q] : pending_tracks_) q->push(Answer<livekit_pb::TrackInfo>{std::nullopt, LINK_LOST});
  pending_tracks_.clear();
  std::vector<std::pair<std::string, bool>> mutes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [sid, p] : publications_) mutes.emplace_back(sid, p.info.muted);
  }
  for (const auto& [sid, muted] : mutes) {
    livekit_pb::SignalRequest request;
    request.mutable_mute()->set_sid(sid);
    request.mutable_mute()->set_muted(muted);
    signal_->send(request);
  }
  if (answer_waiter_) answer_waiter_->close();
  co_await send_reliable_backlog(reconnect.last_message_seq());
}

Tache<void> RoomImpl::rejoin_session(std::chrono::steady_clock::time_point deadline) {
  // What the new session carries over: the tracks (a track keeps its own mute state), kept until
  // all are published again, since an attempt may fail halfway.
  {
    std::lock_guard lock(mutex_);
    for (const auto& [sid, p] : publications_) {
      const bool listed = std::any_of(rejoin_tracks_.begin(), rejoin_tracks_.end(),
                                      [&](const auto& kept) { return kept.first == p.track; });
      if (!listed) rejoin_tracks_.emplace_back(p.track, p.options);
    }
  }
  co_await stop_engine(false, std::chrono::steady_clock::now() + 3s);
  if (closed_) co_return;

  auto next = std::make_shared<SignalClient>(executor_);
  auto parameters = join_parameters_;
  parameters.reconnect_sid.reset();
  auto join = co_await next->join(url_, signal_->token(), parameters,
                                  std::min<std::chrono::milliseconds>(options_.connect_timeout, until(deadline)));
  if (closed_) {
    co_await next->close(DisconnectReason::client_initiated, 1s);
    co_return;
  }
  {
    std::lock_guard lock(mutex_);
    signal_ = next;
  }
  std::set<std::string> before;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [sid, r] : remotes_) before.insert(sid);
  }
  apply_join(join);
  on_room(join.room());
  // Who is there now, announced as differences from what the room showed before.
  livekit_pb::ParticipantUpdate present;
  for (const auto& p : join.other_participants())
    if (p.state() != livekit_pb::ParticipantInfo::DISCONNECTED) *present.add_participants() = p;
  on_participants(present);
  for (const auto& p : present.participants()) before.erase(p.sid());
  for (const auto& sid : before) drop_remote(sid, DisconnectReason::unknown_reason);

  build_engine(join);
  asio::co_spawn(strand_, signal_loop(shared_from_this()), asio::detached);
  if (!join.subscriber_primary()) asio::co_spawn(strand_, renegotiate(shared_from_this()), asio::detached);
  auto ready = co_await wait_for(subscriber_ready_,
                                 std::clamp<std::chrono::milliseconds>(until(deadline), 1ms, REJOIN_MEDIA_LIMIT));
  if (!ready || !*ready) throw Error(std::string("connexion média impossible : ") + (ready ? "connexion refusée" : "délai dépassé"));

  for (auto& [track, options] : rejoin_tracks_) {
    if (closed_) co_return;
    co_await publish_on_strand(track, options, true);
  }
  rejoin_tracks_.clear();
  if (!own_attributes_.empty()) {
    const auto refused = co_await request_attributes(own_attributes_, REQUEST_LIMIT);
    if (!refused.empty()) throw Error(refused);
  }
  co_await send_reliable_backlog(std::nullopt);
}

Tache<void> RoomImpl::watch_media(std::weak_ptr<RoomImpl> weak, std::uint64_t generation) {
  std::uint64_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  auto heard = start;       // the last packet
  auto busy = start - 1h;   // the last tick that carried media
  auto since = start;       // the silence judged runs from here: the last packet or our own stall
  std::uint64_t reports = 0;
  auto server_heard = start - 1h;  // the last packet on the publisher's path
  auto last_tick = start;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    timer.expires_after(WATCH_TICK);
    co_await timer.async_wait(asio::use_awaitable);
    auto self = weak.lock();
    if (!self || self->closed_ || self->engine_generation_ != generation) co_return;
    if (self->reconnecting_ || !self->subscriber_) continue;
    const auto now = std::chrono::steady_clock::now();
    const bool stalled = now - last_tick > STALLED_TICK;
    last_tick = now;
    if (self->publisher_ && self->publisher_->packets_received() != reports) {
      reports = self->publisher_->packets_received();
      server_heard = now;
    }
    const auto received = self->subscriber_->packets_received();
    if (received != count) {
      if (received - count >= BUSY_PACKETS) busy = now;
      count = received;
      heard = since = now;
      continue;
    }
    if (stalled) {
      // Packets that came meanwhile may still wait in the socket: the silence starts again.
      since = now;
      continue;
    }
    const bool calm = !self->last_silence_rejoin_ || now - *self->last_silence_rejoin_ >= CALM_PERIOD;
    const std::chrono::milliseconds limit = calm ? std::chrono::milliseconds(SILENCE_LIMIT) : self->silence_limit_;
    if (now - since > limit && heard - busy < limit && now - server_heard > limit && self->expects_media()) {
      log_media()->warn("connexion d'abonnement muette depuis {} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
      self->silence_limit_ = std::min<std::chrono::milliseconds>(limit * 2, LONGEST_SILENCE);
      self->last_silence_rejoin_ = now;
      self->link_lost(true);
      co_return;
    }
  }
}

// Some remote track we receive is not muted: its packets should be arriving.
bool RoomImpl::expects_media() const {
  std::lock_guard lock(mutex_);
  for (const auto& [sid, sub] : subscriptions_) {
    auto owner = remotes_.find(sub.participant_sid);
    if (owner == remotes_.end()) continue;
    for (const auto& t : owner->second.info.tracks())
      if (t.sid() == sid && !t.muted()) return true;
  }
  return false;
}

Tache<void> RoomImpl::send_reliable_backlog(std::optional<std::uint32_t> after) {
  const bool any = std::any_of(reliable_log_.begin(), reliable_log_.end(), [&](const ReliableMessage& m) {
    return after ? m.sequence > *after : !m.sent;
  });
  if (any) co_await wait_publisher_ready(std::chrono::milliseconds(ATTEMPT_LIMIT));
  for (auto& m : reliable_log_) {
    if (after ? m.sequence <= *after : m.sent) continue;
    std::string error;
    if (!send_on_channel(true, m.bytes, error)) throw Error("message non envoyé : " + error);
    m.sent = true;
  }
  // A new session counts from its own start: the messages of the old one are done with.
  if (!after) reliable_log_.clear();
}

}  // namespace plateforme::livekit
