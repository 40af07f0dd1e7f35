/*
 * Opens a client WebSocket over plain TCP or TLS and serves both through one template, so callers
 * see just the WebSocket interface. open() resolves the name, connects, does the TLS handshake
 * when the address asks for it, and lets upgrade() turn the connection into a WebSocket. A failure
 * on that way throws and destroys the half-built stream, which closes its socket. Afterwards a
 * broken link shows up as an empty result from read() but as an Error from write().
 */
#include "websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "plateforme/http.hpp"
#include "plateforme/livekit/types.hpp"

namespace plateforme::livekit {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = plateforme::http;
using tcp = asio::ip::tcp;
// Operations awaited with this return their error code in a tuple instead of throwing, so each
// call site has to check it.
constexpr auto awaitable = asio::as_tuple(asio::use_awaitable);

std::string refused_text(const websocket::response_type& response) {
  std::string text = "le serveur a refusé la connexion (" + std::to_string(response.result_int()) + ")";
  std::string body = response.body().substr(0, 200);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
  if (!body.empty()) text += " : " + body;
  return text;
}

template <class Stream>
class WebSocketImpl : public WebSocket {
 public:
  template <class... Args>
  explicit WebSocketImpl(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& stream() { return ws_; }

  Tache<std::optional<std::string>> read() override {
    while (true) {
      // async_read appends to the buffer, so what the previous message left, skipped text messages
      // included, has to go first.
      buffer_.clear();
      auto [ec, n] = co_await ws_.async_read(buffer_, awaitable);
      if (ec) co_return std::nullopt;
      if (!ws_.got_binary()) continue;  // the protocol speaks binary only
      co_return beast::buffers_to_string(buffer_.data());
    }
  }

  Tache<void> write(std::string message) override {
    ws_.binary(true);
    // message is the coroutine's own parameter, so its bytes outlive the suspended write that
    // points at them.
    auto [ec, n] = co_await ws_.async_write(asio::buffer(message), awaitable);
    if (ec) throw Error("envoi sur la signalisation impossible : " + ec.message());
  }

  Tache<void> close(std::chrono::milliseconds timeout) override {
    websocket::stream_base::timeout t{};
    // This limit also covers the closing handshake, so async_close can't wait on a silent peer for
    // longer than `timeout`.
    t.handshake_timeout = timeout;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    if (ws_.is_open()) co_await ws_.async_close(websocket::close_code::normal, awaitable);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  void abort() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
};

using Tls = beast::ssl_stream<beast::tcp_stream>;

// Holds the TLS context ahead of the stream that was made from it.
struct ContextHolder {
  std::shared_ptr<asio::ssl::context> context;
};
// Base order matters: the holder is built first and destroyed last, so the stream's reference to
// the context is valid for its whole life. The constructor reads the context through the holder
// because `c` has already been moved from.
class TlsWebSocket : private ContextHolder, public WebSocketImpl<Tls> {
 public:
  TlsWebSocket(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> c)
      : ContextHolder{std::move(c)}, WebSocketImpl<Tls>(ex, *ContextHolder::context) {}
};

template <class Impl>
Tache<void> upgrade(Impl& impl, const SignalUrl& url, const std::string& target, std::chrono::milliseconds timeout) {
  auto& ws = impl.stream();
  beast::get_lowest_layer(ws).expires_after(timeout);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, "orvel-soriel livekit");
  }));
  websocket::response_type response;
  const bool default_port = url.port == (url.tls ? "443" : "80");
  // An IPv6 host gets back the brackets that parsing removed: "::1" with port 7880 gives
  // "[::1]:7880", while "host" on its scheme's default port stays "host".
  const std::string host_header = (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) +
                                  (default_port ? "" : ":" + url.port);
  auto [ec] = co_await ws.async_handshake(response, host_header, target, awaitable);
  if (ec == websocket::error::upgrade_declined) throw UpgradeRefused(response.result_int(), refused_text(response));
  if (ec) throw Error("poignée de main WebSocket impossible : " + ec.message());
  // The TCP deadline set above would otherwise stay armed and cut a working connection.
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = timeout;
  t.idle_timeout = websocket::stream_base::none();  // the protocol's own pings watch the link
  t.keep_alive_pings = false;
  ws.set_option(t);
  // 16 MiB: a larger message makes async_read fail, which read() reports as a lost connection.
  ws.read_message_max(16 * 1024 * 1024);
}

}  // namespace

// Connecting and the TLS handshake share one deadline and upgrade() starts another: with 10 s,
// they may take 20 s together, after the name is resolved.
Tache<std::unique_ptr<WebSocket>> WebSocket::open(asio::any_io_executor strand, SignalUrl url, std::string target,
                                                  std::chrono::milliseconds timeout,
                                                   std::optional<std::string> roots_pem) {
  tcp::resolver resolver(strand);
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, awaitable);
  if (rec) throw Error("adresse du serveur média introuvable : " + rec.message());

  if (!url.tls) {
    auto impl = std::make_unique<WebSocketImpl<beast::tcp_stream>>(strand);
    beast::get_lowest_layer(impl->stream()).expires_after(timeout);
    auto [cec, ep] = co_await beast::get_lowest_layer(impl->stream()).async_connect(endpoints, awaitable);
    if (cec) throw Error("serveur média injoignable : " + cec.message());
    co_await upgrade(*impl, url, target, timeout);
    co_return impl;
  }

  // One context per connection: the same roots as the program's HTTP calls (never the machine's
  // store, which anything installed on it may have added to), peer and host name checked.
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // Roots passed in are the sole ones loaded. In the other branch set1 takes its own reference to
  // the store, so freeing this context leaves the shared store alive.
  if (roots_pem) context->add_certificate_authority(asio::buffer(*roots_pem));
  else SSL_CTX_set1_cert_store(context->native_handle(), http::magasin_racines_integrees());
  context->set_verify_mode(asio::ssl::verify_peer);
  auto impl = std::make_unique<TlsWebSocket>(strand, std::move(context));
  auto& tls = impl->stream().next_layer();
  // The name check and the server name sent to the peer both have to be set before the handshake
  // that uses them.
  tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
  if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
    throw Error("connexion TLS impossible : nom d'hôte refusé");
  beast::get_lowest_layer(impl->stream()).expires_after(timeout);
  auto [cec, ep] = co_await beast::get_lowest_layer(impl->stream()).async_connect(endpoints, awaitable);
  if (cec) throw Error("serveur média injoignable : " + cec.message());
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, awaitable);
  if (hec) throw Error("connexion TLS impossible : " + hec.message());
  co_await upgrade(*impl, url, target, timeout);
  co_return impl;
}

}  // namespace plateforme::livekit
