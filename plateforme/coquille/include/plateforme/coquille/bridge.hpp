#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace plateforme::coquille {

// A raw byte body with its request headers (names in lower case).
struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;
};

// The one answer to one call from the page. Callable from any thread, once; later calls are
// ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void json(std::string text) = 0;                 // resolves with the parsed value
  virtual void bytes(std::vector<std::uint8_t> data) = 0;  // resolves with an ArrayBuffer
  virtual void error(std::string text) = 0;                // rejects with this plain text
};

// A call of a named command: the JSON text of its arguments object, or a raw body.
struct BridgeCall {
  std::string command;
  std::variant<std::string, RawBody> payload;
  std::shared_ptr<Reply> reply;
};

// The native end of one of the page's channels. `send` is callable from any thread; messages of
// one channel never interleave. False once the page's end is gone (reloaded, closed, or not
// reading within the time limit): the channel stays closed from then on.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual bool send(std::span<const std::uint8_t> message) = 0;
};

}  // namespace plateforme::coquille
