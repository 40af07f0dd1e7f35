/*
 * Listens on a free loopback port and plays the server's side of a signalling exchange by running
 * the test's script on each upgraded connection. One thread does it all: it accepts a socket, does
 * the TLS handshake if configured, reads the HTTP upgrade, then either refuses it or wraps the
 * stream in a Session for the script. Connections are therefore served one after another, and the
 * next one waits until the current script returns. Scripts run on that thread, so what they share
 * with the test needs synchronising. The test drives its own side with executer, which blocks on a
 * coroutine of the runtime.
 */
#pragma once
// A scripted signalling server for the tests: it accepts WebSocket connections on 127.0.0.1 (plain
// or TLS) and runs one script per connection in its own thread.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plateforme/runtime.hpp"
#include "signal.pb.h"

namespace essais {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Runs a task on the runtime and waits for its result (rethrowing its failure), at most `delai`: a
// stuck step fails the test instead of holding it until the suite's timeout.
template <class T>
T executer(plateforme::Runtime& runtime, plateforme::Tache<T> tache,
           std::chrono::milliseconds delai = std::chrono::seconds(30)) {
  // The calling thread blocks on the future, so call this from outside the runtime's own threads.
  auto resultat = asio::co_spawn(runtime.executeur(), std::move(tache), asio::use_future);
  // Giving up does not cancel the coroutine: it may still run after the throw, so what it refers
  // to must outlive it.
  if (resultat.wait_for(delai) != std::future_status::ready) throw std::runtime_error("tâche non terminée à temps");
  return resultat.get();
}

// One accepted connection, seen from the script.
class Session {
 public:
  virtual ~Session() = default;
  // Path and query of the upgrade request, as the client sent them.
  const std::string& cible() const { return cible_; }
  // The next request, or none after `delai` or when the client closed.
  virtual std::optional<livekit_pb::SignalRequest> lire(std::chrono::milliseconds delai = std::chrono::seconds(5)) = 0;
  virtual void envoyer(const livekit_pb::SignalResponse& reponse) = 0;
  virtual void fermer() = 0;

  // The next request of one kind, skipping pings; none after `delai`.
  std::optional<livekit_pb::SignalRequest> attendre(livekit_pb::SignalRequest::MessageCase genre,
                                                    std::chrono::milliseconds delai = std::chrono::seconds(5)) {
    // The deadline is fixed once, before the loop, so skipped requests do not extend it.
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (std::chrono::steady_clock::now() < fin) {
      auto r = lire(std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()));
      if (!r) return std::nullopt;
      // A request of another kind is dropped for good, whatever it is, so a script has to wait for
      // kinds in the order they arrive.
      if (r->message_case() == genre) return r;
    }
    return std::nullopt;
  }

 protected:
  std::string cible_;
};

struct ConfigTls {
  std::string certificat_pem;
  std::string cle_pem;
};

class ServeurSignal {
 public:
  using Script = std::function<void(Session&)>;
  // Answers the upgrade with this status and body instead of accepting it.
  struct Refus {
    int statut;
    std::string corps;
  };

  // Port 0 lets the system choose a free port. The acceptor is already listening when the
  // constructor returns, so a client may connect before the thread reaches its first accept. The
  // TLS context is filled before the thread starts because the thread reads it without a lock.
  explicit ServeurSignal(Script script, std::optional<ConfigTls> tls = std::nullopt,
                         std::optional<Refus> refus = std::nullopt)
      : script_(std::move(script)), refus_(std::move(refus)), accepteur_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (tls) {
      contexte_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      contexte_->use_certificate_chain(asio::buffer(tls->certificat_pem));
      contexte_->use_private_key(asio::buffer(tls->cle_pem), asio::ssl::context::pem);
    }
    fil_ = std::thread([this] { boucle(); });
  }

  ~ServeurSignal() {
    // Set before the wake-up connection, so that the loop sees it as soon as accept returns. The
    // join still waits for a running script to end.
    arret_ = true;
    // A blocking accept does not notice the acceptor closing: wake it with a connection.
    beast::error_code ec;
    asio::io_context io;
    tcp::socket reveil(io);
    reveil.connect(accepteur_.local_endpoint(), ec);
    if (fil_.joinable()) fil_.join();
    // Closed only after the join, since the thread uses the acceptor until then.
    accepteur_.close(ec);
  }

  unsigned short port() const { return accepteur_.local_endpoint().port(); }
  // Counts completed WebSocket upgrades only: refused requests and failed handshakes are left out.
  int connexions() const { return connexions_; }

 private:
  template <class Flux>
  class SessionWs : public Session {
   public:
    explicit SessionWs(Flux flux) : ws_(std::move(flux)) {}
    websocket::stream<Flux>& ws() { return ws_; }
    void noter_cible(std::string c) { cible_ = std::move(c); }

    std::optional<livekit_pb::SignalRequest> lire(std::chrono::milliseconds delai) override {
      timeval tv{static_cast<time_t>(delai.count() / 1000), static_cast<suseconds_t>((delai.count() % 1000) * 1000)};
      auto& s = beast::get_lowest_layer(ws_);
      setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      beast::flat_buffer tampon;
      beast::error_code ec;
      ws_.read(tampon, ec);
      // A closed connection, a failed read and bytes that do not parse all give none; the script
      // cannot tell them apart.
      if (ec) return std::nullopt;
      livekit_pb::SignalRequest r;
      if (!r.ParseFromString(beast::buffers_to_string(tampon.data()))) return std::nullopt;
      return r;
    }

    void envoyer(const livekit_pb::SignalResponse& reponse) override {
      std::string octets;
      reponse.SerializeToString(&octets);
      // Protobuf bytes are not valid UTF-8 in general, so they cannot go in a text message.
      ws_.binary(true);
      beast::error_code ec;
      // The error is dropped: writing to a client that has gone does not throw into the script.
      ws_.write(asio::buffer(octets), ec);
    }

    void fermer() override {
      beast::error_code ec;
      ws_.close(websocket::close_code::normal, ec);
    }

   private:
    websocket::stream<Flux> ws_;
  };

  template <class Flux>
  void servir(Flux flux) {
    beast::flat_buffer tampon;
    http::request<http::string_body> requete;
    beast::error_code ec;
    // The request is read here rather than by the WebSocket stream, because both the refusal and
    // the session's target need it before the upgrade is accepted.
    http::read(flux, tampon, requete, ec);
    if (ec) return;
    if (refus_) {
      http::response<http::string_body> rep{static_cast<http::status>(refus_->statut), requete.version()};
      rep.body() = refus_->corps;
      rep.prepare_payload();
      http::write(flux, rep, ec);
      return;
    }
    SessionWs<Flux> session(std::move(flux));
    session.noter_cible(std::string(requete.target()));
    session.ws().accept(requete, ec);
    if (ec) return;
    // Counted before the script runs, so a test can see the connection while its script is still
    // busy.
    ++connexions_;
    // Nothing catches an exception on this thread, so a script must not let one escape. The
    // session is destroyed on return, which closes the socket.
    script_(session);
  }

  void boucle() {
    while (!arret_) {
      beast::error_code ec;
      tcp::socket socket(io_);
      accepteur_.accept(socket, ec);
      if (ec || arret_) return;
      if (contexte_) {
        beast::ssl_stream<tcp::socket> flux(std::move(socket), *contexte_);
        flux.handshake(asio::ssl::stream_base::server, ec);
        // A client that rejects the certificate ends here, and the server goes on to the next
        // connection.
        if (ec) continue;
        servir(std::move(flux));
      } else {
        servir(std::move(socket));
      }
    }
  }

  Script script_;
  std::optional<Refus> refus_;
  asio::io_context io_;
  tcp::acceptor accepteur_;
  std::unique_ptr<asio::ssl::context> contexte_;
  std::thread fil_;
  std::atomic<bool> arret_{false};
  std::atomic<int> connexions_{0};
};

// A JoinResponse as a server sends it.
inline livekit_pb::SignalResponse reponse_entree(const std::string& identite = "alice", int ping_intervalle = 0,
                                                 int ping_delai = 0) {
  // Only the identity and the two ping values vary; the rest is fixed so that tests can compare
  // with literals.
  livekit_pb::SignalResponse r;
  auto* j = r.mutable_join();
  j->mutable_room()->set_sid("RM_1");
  j->mutable_room()->set_name("salle");
  j->mutable_room()->set_metadata("{\"enregistrement\":true}");
  j->mutable_participant()->set_sid("PA_moi");
  j->mutable_participant()->set_identity(identite);
  j->set_ping_interval(ping_intervalle);
  j->set_ping_timeout(ping_delai);
  j->set_subscriber_primary(true);
  return r;
}

}  // namespace essais
