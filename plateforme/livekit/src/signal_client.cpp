/*
 * Runs the signalling link to the media server over one WebSocket, carrying protobuf messages both
 * ways. Opening the link starts a read loop, which fills the incoming queue, and a write loop,
 * which empties the outgoing one; both run on the client's strand with the ping timer. Pongs and
 * refreshed tokens are handled by the read loop and do not reach the consumer. However the link is
 * lost, the end of the read loop closes both queues, which is how the other side learns of it. The
 * queues are made once, in the constructor, so a client serves a single link.
 */
#include "signal_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "attente.hpp"
#include "journal.hpp"
#include "plateforme/livekit/room.hpp"

namespace plateforme::livekit {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The two enums share their numbering, so a cast converts them. A value below zero or past
// agent_error, the last one accepted here, becomes unknown_reason instead of an enum value with no
// name.
DisconnectReason from_proto(livekit_pb::DisconnectReason reason) {
  const int value = static_cast<int>(reason);
  if (value < 0 || value > static_cast<int>(DisconnectReason::agent_error)) return DisconnectReason::unknown_reason;
  return static_cast<DisconnectReason>(value);
}

livekit_pb::DisconnectReason to_proto(DisconnectReason reason) {
  return static_cast<livekit_pb::DisconnectReason>(static_cast<int>(reason));
}

// The ping timer is built on the strand, so its handler never runs at the same time as the loops.
SignalClient::SignalClient(asio::any_io_executor executor, std::optional<std::string> roots_pem)
    : strand_(asio::make_strand(std::move(executor))),
      roots_pem_(std::move(roots_pem)),
      incoming_(std::make_shared<AsyncQueue<livekit_pb::SignalResponse>>()),
      outgoing_(std::make_shared<AsyncQueue<Outgoing>>()),
      ping_timer_(strand_) {}

SignalClient::~SignalClient() = default;

// Returns a copy under the lock, because the read loop replaces the token whenever the server
// sends a new one.
std::string SignalClient::token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

Tache<livekit_pb::JoinResponse> SignalClient::join(std::string url, std::string token, JoinParameters parameters,
                                                   std::chrono::milliseconds timeout) {
  // The caller may be on another executor; the opening itself runs on the strand and its
  // exceptions come back through this co_await.
  auto first = co_await asio::co_spawn(
      strand_, open_on_strand(std::move(url), std::move(token), std::move(parameters), timeout), asio::use_awaitable);
  if (!first.has_join()) throw Error("le serveur média n'a pas répondu à l'entrée");
  co_return std::move(*first.mutable_join());
}

Tache<livekit_pb::ReconnectResponse> SignalClient::resume(std::string url, std::string token,
                                                          JoinParameters parameters,
                                                          std::chrono::milliseconds timeout) {
  auto first = co_await asio::co_spawn(
      strand_, open_on_strand(std::move(url), std::move(token), std::move(parameters), timeout), asio::use_awaitable);
  // A server that lost the session may treat the request as a new join.
  if (!first.has_reconnect()) throw ResumeRefused("le serveur média n'a pas repris la session");
  co_return std::move(*first.mutable_reconnect());
}

Tache<livekit_pb::SignalResponse> SignalClient::open_on_strand(std::string url, std::string token,
                                                               JoinParameters parameters,
                                                               std::chrono::milliseconds timeout) {
  // Taken before connecting, so the time spent opening the socket is deducted from the wait for
  // the first answer. With 10 s allowed and 3 s spent connecting, 7 s remain.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const SignalUrl address = parse_signal_url(url);
  std::map<std::string, std::string> query{
      {"auto_subscribe", parameters.auto_subscribe ? "1" : "0"},
      {"adaptive_stream", parameters.adaptive_stream ? "1" : "0"},
      {"protocol", std::to_string(PROTOCOL_VERSION)},
      {"sdk", SDK_NAME},
      {"version", SDK_VERSION},
      {"os", "linux"},
  };
  if (parameters.reconnect_sid) {
    query["reconnect"] = "1";
    query["sid"] = *parameters.reconnect_sid;
  }
  const std::string target = rtc_target(address, token, query);
  {
    std::lock_guard lock(token_mutex_);
    token_ = token;
  }
  log_signal()->debug("signalisation : connexion à {}:{}{}", address.host, address.port, redact_token(target));
  socket_ = co_await WebSocket::open(strand_, address, target, timeout, roots_pem_);
  // Set before the loops start, because drop_link and close_on_strand use it to tell whether a
  // read loop is there to close the queues.
  reading_ = true;
  // Each loop holds a shared_ptr to the client, which therefore lives until both have ended, even
  // if its owner lets go earlier.
  asio::co_spawn(strand_, read_loop(shared_from_this()), asio::detached);
  asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);

  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto first = co_await wait_for(incoming_, left);
    // No message within the time left, or none to come: both end in the same error below.
    if (!first) break;
    if (first->has_join()) {
      start_pings(first->join().ping_interval(), first->join().ping_timeout());
      co_return std::move(*first);
    }
    if (first->has_reconnect() && parameters.reconnect_sid) {
      // After a resume the ping settings come from the caller's parameters, whereas a join takes
      // them from the server's answer.
      start_pings(parameters.ping_interval_s, parameters.ping_timeout_s);
      co_return std::move(*first);
    }
    // A refused join is a plain Error. During a resume, ResumeRefused is thrown unless the server
    // says DISCONNECT without can_reconnect, which is final.
    if (first->has_leave()) {
      drop_link();
      const auto& leave = first->leave();
      // Older servers ask for a new join with can_reconnect alone.
      if (parameters.reconnect_sid && (leave.action() != livekit_pb::LeaveRequest::DISCONNECT || leave.can_reconnect()))
        throw ResumeRefused("reprise refusée par le serveur média : " + std::string(reason_name(from_proto(leave.reason()))));
      throw Error(std::string("entrée refusée par le serveur média : ") + std::string(reason_name(from_proto(leave.reason()))));
    }
    // Anything else before the first answer means nothing yet.
  }
  drop_link();
  throw Error("le serveur média n'a pas répondu à l'entrée");
}

Tache<void> SignalClient::read_loop(std::shared_ptr<SignalClient> self) {
  while (auto bytes = co_await self->socket_->read()) {
    livekit_pb::SignalResponse response;
    if (!response.ParseFromString(*bytes)) {
      log_signal()->warn("signalisation : message illisible ignoré ({} octets)", bytes->size());
      // One unreadable message does not end the link; the loop goes on to the next.
      continue;
    }
    switch (response.message_case()) {
      case livekit_pb::SignalResponse::kPong:
      case livekit_pb::SignalResponse::kPongResp:
        // Answers to either form of ping count as a sign of life, since schedule_ping sends both.
        self->last_pong_ = std::chrono::steady_clock::now();
        continue;
      case livekit_pb::SignalResponse::kRefreshToken: {
        std::lock_guard lock(self->token_mutex_);
        self->token_ = response.refresh_token();
        continue;
      }
      default:
        self->incoming_->push(std::move(response));
    }
  }
  // Cleared before the queues close, so that a ping handler already due sees it and stops instead
  // of sending again.
  self->reading_ = false;
  self->ping_timer_.cancel();
  self->incoming_->close();
  self->outgoing_->close();
}

Tache<void> SignalClient::write_loop(std::shared_ptr<SignalClient> self) {
  while (auto item = co_await self->outgoing_->next()) {
    // A Flush is a marker, not a message: reaching it means the requests queued before it have
    // been through the socket's write.
    if (auto* flush = std::get_if<Flush>(&*item)) {
      flush->done->push(true);
      continue;
    }
    try {
      co_await self->socket_->write(std::move(std::get<std::string>(*item)));
    } catch (const Error& e) {
      // Once closing has begun, a failed write is expected and is not logged.
      if (!self->closed_) log_signal()->warn("signalisation : {}", e.what());
      self->drop_link();
      break;
    }
  }
}

// Only queues the bytes. A write that fails later does not reach the caller; it shows as the loss
// of the link.
void SignalClient::send(const livekit_pb::SignalRequest& request) {
  std::string bytes;
  request.SerializeToString(&bytes);
  outgoing_->push(std::move(bytes));
}

void SignalClient::start_pings(int interval_s, int timeout_s) {
  // An interval of zero or less turns pings off, and with them the detection of a silent server.
  if (interval_s <= 0) return;
  ping_interval_ = std::chrono::seconds(interval_s);
  ping_timeout_ = ping_timeout(interval_s, timeout_s);
  // Counts as a first pong, so the silence is measured from now and not from an unset time.
  last_pong_ = std::chrono::steady_clock::now();
  schedule_ping();
}

void SignalClient::schedule_ping() {
  ping_timer_.expires_after(ping_interval_);
  // The weak pointer keeps a waiting timer from holding the client alive. Cancelling does not
  // recall a handler already queued, so closed_ and reading_ are checked as well as the error
  // code.
  ping_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_ || !self->reading_) return;
    // Checked only when the timer fires. With a 10 s interval and a 15 s timeout, a server silent
    // from the start passes at 10 s and is dropped at 20 s.
    if (std::chrono::steady_clock::now() - self->last_pong_ > self->ping_timeout_) {
      log_signal()->warn("signalisation : pas de réponse aux pings, lien perdu");
      self->drop_link();
      return;
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    livekit_pb::SignalRequest ping;
    ping.set_ping(now_ms);
    self->send(ping);
    livekit_pb::SignalRequest ping_req;
    ping_req.mutable_ping_req()->set_timestamp(now_ms);
    self->send(ping_req);
    self->schedule_ping();
  });
}

// While the read loop runs, aborting the socket is enough, as that loop closes the queues when it
// ends. Without it nobody else would, and those waiting on the queues would stay there, so they
// are closed here.
void SignalClient::drop_link() {
  ping_timer_.cancel();
  if (socket_) socket_->abort();
  if (!reading_) {
    incoming_->close();
    outgoing_->close();
  }
}

Tache<void> SignalClient::close(std::optional<DisconnectReason> leave, std::chrono::milliseconds timeout) {
  co_await asio::co_spawn(strand_, close_on_strand(leave, timeout), asio::use_awaitable);
}

Tache<void> SignalClient::close_on_strand(std::optional<DisconnectReason> leave, std::chrono::milliseconds timeout) {
  // The first call does the work; a later one returns at once, even if the first is still closing.
  if (closed_.exchange(true)) co_return;
  ping_timer_.cancel();
  if (!socket_ || !reading_) {
    drop_link();
    co_return;
  }
  if (leave) {
    livekit_pb::SignalRequest request;
    request.mutable_leave()->set_reason(to_proto(*leave));
    request.mutable_leave()->set_action(livekit_pb::LeaveRequest::DISCONNECT);
    send(request);
    auto done = std::make_shared<AsyncQueue<bool>>(1);
    outgoing_->push(Flush{done});
    // Waits until the leave has been written, but for half the timeout at most; closing the socket
    // gets the other half. With 2 s, that is 1 s each.
    co_await wait_for(done, timeout / 2);
  }
  // Closed after the flush, since the leave and its marker travel through this queue.
  outgoing_->close();
  co_await socket_->close(timeout / 2);
  // Ends the socket for good, including when the orderly close did not finish within its share of
  // the time.
  socket_->abort();
}

}  // namespace plateforme::livekit
