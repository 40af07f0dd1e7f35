#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "plateforme/livekit/async_queue.hpp"
#include "plateforme/livekit/types.hpp"
#include "plateforme/runtime.hpp"
#include "signal.pb.h"
#include "websocket.hpp"

namespace plateforme::livekit {

inline constexpr int PROTOCOL_VERSION = 15;
inline constexpr const char* SDK_NAME = "cpp";
inline constexpr const char* SDK_VERSION = "1.5.0";

// How long a missing pong is tolerated: the server's timeout, else twice its interval (reckoned
// wide enough for any interval the server may send).
inline std::chrono::seconds ping_timeout(int interval_s, int timeout_s) {
  return std::chrono::seconds(timeout_s > 0 ? std::int64_t{timeout_s} : std::int64_t{interval_s} * 2);
}

struct JoinParameters {
  bool auto_subscribe = true;
  bool adaptive_stream = false;
  // Resuming an existing session: the participant sid the server gave.
  std::optional<std::string> reconnect_sid;
  // A resume's answer carries no ping settings: those of the join (s).
  int ping_interval_s = 0;
  int ping_timeout_s = 0;
};

// A resume the server turned down while it still accepts a new join of the participant.
class ResumeRefused : public Error {
 public:
  using Error::Error;
};

// The signalling connection: protobuf messages over the /rtc WebSocket. Messages from the server
// are read in order into incoming(); requests may be sent from any thread. Pings keep the link
// watched: a pong missing for longer than the server's timeout drops it like a closed socket.
class SignalClient : public std::enable_shared_from_this<SignalClient> {
 public:
  // `roots_pem`: trust these roots in place of the built-in public ones (a test's own authority).
  explicit SignalClient(boost::asio::any_io_executor executor, std::optional<std::string> roots_pem = std::nullopt);
  ~SignalClient();

  // Opens the socket and waits for the join answer (at most `timeout`); fails with Error.
  Tache<livekit_pb::JoinResponse> join(std::string url, std::string token, JoinParameters parameters,
                                       std::chrono::milliseconds timeout);

  // Reopens a lost session (`parameters.reconnect_sid` set): the server's ReconnectResponse.
  // ResumeRefused when the server asks for a new join instead; Error otherwise.
  Tache<livekit_pb::ReconnectResponse> resume(std::string url, std::string token, JoinParameters parameters,
                                              std::chrono::milliseconds timeout);

  // Everything after the join answer; closed when the link is lost or closed.
  std::shared_ptr<AsyncQueue<livekit_pb::SignalResponse>> incoming() const { return incoming_; }

  void send(const livekit_pb::SignalRequest& request);

  // Sends a LeaveRequest (when a reason is given), then closes; bounded by `timeout` overall.
  Tache<void> close(std::optional<DisconnectReason> leave, std::chrono::milliseconds timeout);

  // The latest token the server handed out (refresh_token), for a later resume. Never logged.
  std::string token() const;
  bool closed() const { return closed_.load(); }

 private:
  struct Flush {
    std::shared_ptr<AsyncQueue<bool>> done;
  };
  using Outgoing = std::variant<std::string, Flush>;

  // The server's first answer: a join or a reconnect.
  Tache<livekit_pb::SignalResponse> open_on_strand(std::string url, std::string token, JoinParameters parameters,
                                                   std::chrono::milliseconds timeout);
  Tache<void> close_on_strand(std::optional<DisconnectReason> leave, std::chrono::milliseconds timeout);
  static Tache<void> read_loop(std::shared_ptr<SignalClient> self);
  static Tache<void> write_loop(std::shared_ptr<SignalClient> self);
  void start_pings(int interval_s, int timeout_s);
  void schedule_ping();
  void drop_link();

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::optional<std::string> roots_pem_;
  std::unique_ptr<WebSocket> socket_;
  std::shared_ptr<AsyncQueue<livekit_pb::SignalResponse>> incoming_;
  std::shared_ptr<AsyncQueue<Outgoing>> outgoing_;
  boost::asio::steady_timer ping_timer_;
  std::chrono::steady_clock::time_point last_pong_;
  std::chrono::seconds ping_interval_{0};
  std::chrono::seconds ping_timeout_{0};
  std::atomic<bool> closed_{false};
  bool reading_ = false;
  mutable std::mutex token_mutex_;
  std::string token_;
};

// Protocol enum to ours and back.
DisconnectReason from_proto(livekit_pb::DisconnectReason reason);
livekit_pb::DisconnectReason to_proto(DisconnectReason reason);

}  // namespace plateforme::livekit
