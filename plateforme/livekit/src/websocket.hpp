#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "plateforme/livekit/types.hpp"
#include "plateforme/runtime.hpp"
#include "url.hpp"

namespace plateforme::livekit {

// A client WebSocket carrying binary messages, plain or over TLS (certificate checked against the
// program's built-in public roots, as every HTTP call is, and the host name). All operations run on the executor given to open(), which
// must be a strand: one read and one write may be outstanding at a time.
// The server answered the upgrade with an HTTP status other than 101.
class UpgradeRefused : public Error {
 public:
  UpgradeRefused(int status, const std::string& text) : Error(text), status(status) {}
  int status;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Fails with Error: unreachable host, TLS failure, upgrade refused (with the server's status).
  // `roots_pem` replaces the built-in roots (a test's own authority).
  static Tache<std::unique_ptr<WebSocket>> open(boost::asio::any_io_executor strand, SignalUrl url,
                                                std::string target, std::chrono::milliseconds timeout,
                                                std::optional<std::string> roots_pem = std::nullopt);

  // The next binary message; none once the connection is closed or broken.
  virtual Tache<std::optional<std::string>> read() = 0;
  virtual Tache<void> write(std::string message) = 0;
  // Sends a close frame and waits for the peer's, at most `timeout`; then drops the connection.
  virtual Tache<void> close(std::chrono::milliseconds timeout) = 0;
  // Drops the connection at once (on the strand): a pending read ends.
  virtual void abort() = 0;
};

}  // namespace plateforme::livekit
