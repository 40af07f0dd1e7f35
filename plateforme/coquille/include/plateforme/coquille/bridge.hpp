#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// The native end of one of the page's channels. `send` is callable from any thread and never
// waits for the page. Messages reach the page in the order sent; while the page falls behind, a
// newer message takes the place of one of the same `key` still waiting to leave (a page that
// cannot keep up gets the newest picture of each source, not a backlog). False once the page's end
// is gone (reloaded or closed): the channel stays closed from then on. The channel's buffers go
// once every holder of its sink has let go and its messages have reached the page.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual bool send(std::span<const std::uint8_t> message, std::string_view key) = 0;
  bool send(std::span<const std::uint8_t> message) { return send(message, {}); }
};

}  // namespace plateforme::coquille
