/*
 * Drives both ends of an integration test: ServeurLiveKit launches a node server and learns its
 * address from the first line it prints, and PairOfficiel launches a node client that gets the
 * address and a signed token through its environment. Both are built on Processus, whose pipes
 * carry one message per line. The client is commanded and listened to over those pipes, while the
 * server is controlled by HTTP requests on the loopback interface. A server has to be up before a
 * client, whose constructor needs its URL. Calls block the calling thread.
 */
#pragma once
// The bench's stand-in LiveKit server and the official client as child processes, tokens signed
// like the organisation server signs them, and the stand-in's control hooks.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace essais {

using Json = nlohmann::json;

inline std::string racine() { return RACINE_SOURCES; }

// SPDLOG_LEVEL=debug shows the layer's own log while debugging a test.
inline const bool journaux_env = [] {
  // Runs during static initialisation, once per program even when several sources include this
  // header. Without the variable no logger is registered; a level name spdlog doesn't know turns
  // these loggers off.
  if (const char* niveau = std::getenv("SPDLOG_LEVEL")) {
    for (const char* nom : {"livekit", "libwebrtc"}) {
      auto j = std::make_shared<spdlog::logger>(nom, spdlog::default_logger()->sinks().begin(),
                                                spdlog::default_logger()->sinks().end());
      j->set_level(spdlog::level::from_str(niveau));
      spdlog::register_logger(j);
    }
  }
  return true;
}();

// A child process with its stdin and stdout as pipes; stderr goes to ours.
class Processus {
 public:
  Processus(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env = {}) {
    int entree[2], sortie[2];
    if (pipe(entree) != 0 || pipe(sortie) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Gone with the test even when it crashes: a survivor would hold its output pipe open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(entree[0], 0);
      dup2(sortie[1], 1);
      // While the child held a write end of its own stdin, it would never see end of input after
      // the parent closes its side.
      close(entree[1]);
      close(sortie[0]);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Reached just when execvp fails. _exit skips the exit handlers and stdio buffers copied
      // from the parent; the parent notices through the end of output in ligne().
      _exit(127);
    }
    close(entree[0]);
    close(sortie[1]);
    stdin_ = entree[1];
    stdout_ = sortie[0];
  }
  // Closing stdin and SIGTERM ask the child to stop; it gets about 5 s (50 waits of 100 ms) before
  // SIGKILL. waitpid also reaps it, so no zombie stays behind.
  ~Processus() {
    close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          // Marks the child as reaped, so the block below can't signal a pid the system may have
          // reused.
          pid_ = 0;
          break;
        }
        usleep(100'000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    close(stdout_);
  }

  // One line of its output, or none after `delai`.
  std::optional<std::string> ligne(std::chrono::milliseconds delai) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (true) {
      // Buffered text comes first, since one read may bring several lines: "a\nb\nc" gives "a",
      // then "b" on the next call, while "c" waits for its newline.
      if (auto nl = tampon_.find('\n'); nl != std::string::npos) {
        std::string l = tampon_.substr(0, nl);
        tampon_.erase(0, nl + 1);
        return l;
      }
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(reste.count())) <= 0) continue;
      char bloc[4096];
      const auto n = read(stdout_, bloc, sizeof bloc);
      // End of output returns none before the delay is over; an unfinished last line stays in
      // tampon_.
      if (n <= 0) return std::nullopt;
      tampon_.append(bloc, static_cast<std::size_t>(n));
    }
  }

  void ecrire(const std::string& texte) {
    // The newline ends the message, so `texte` must not hold one itself.
    const std::string l = texte + "\n";
    if (::write(stdin_, l.data(), l.size()) < 0) throw std::runtime_error("écriture vers le processus");
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string tampon_;
};

// node banc/livekit/principal.js --port 0
class ServeurLiveKit {
 public:
  // Port 0 lets the system pick a free port, which is then read back from the printed address: a
  // line ending in ":40123" gives port_ 40123.
  ServeurLiveKit() : processus_({"node", racine() + "/banc/livekit/principal.js", "--port", "0"}) {
    auto l = processus_.ligne(std::chrono::seconds(20));
    if (!l || !l->starts_with("ws://")) throw std::runtime_error("le serveur LiveKit de banc n'a pas démarré");
    url_ = *l;
    port_ = static_cast<unsigned short>(std::stoi(url_.substr(url_.rfind(':') + 1)));
  }
  const std::string& url() const { return url_; }
  unsigned short port() const { return port_; }

  // GET /banc/salles: rooms, participants, tracks with their packet counts.
  Json etat() const { return requete("GET", "/banc/salles", Json()); }

  // POST /banc/salles/<salle>/<action>
  Json controle(const std::string& salle, const std::string& action, const Json& corps) const {
    return requete("POST", "/banc/salles/" + salle + "/" + action, corps);
  }

 private:
  // Opens a new connection per call and blocks until the answer; a status other than 200 throws
  // with the response body.
  Json requete(const std::string& methode, const std::string& chemin, const Json& corps) const {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context io;
    beast::tcp_stream flux(io);
    flux.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{http::string_to_verb(methode), chemin, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    // A null value sends no body at all, whereas an empty object is sent as "{}".
    if (!corps.is_null()) req.body() = corps.dump();
    req.prepare_payload();
    http::write(flux, req);
    beast::flat_buffer tampon;
    http::response<http::string_body> rep;
    http::read(flux, tampon, rep);
    if (rep.result_int() != 200) throw std::runtime_error("contrôle " + chemin + " : " + rep.body());
    return Json::parse(rep.body());
  }

  Processus processus_;
  std::string url_;
  unsigned short port_ = 0;
};

inline std::string base64url(const std::string& octets) {
  // Base64 turns 3 bytes into 4 characters, rounded up: 5 bytes need 8, of which one '=' is
  // dropped, leaving 7. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
  // terminator.
  std::string b64(4 * ((octets.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(octets.data()), static_cast<int>(octets.size()));
  b64.resize(static_cast<std::size_t>(n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (auto& c : b64) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return b64;
}

// An access token (HS256) with the bench's key and secret.
inline std::string jeton(const std::string& identite, const std::string& salle, bool maj_metadonnees = true,
                         const std::string& secret = "secret-de-banc-orvel-soriel-0123456789abcdef") {
  const auto maintenant = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const Json entete{{"alg", "HS256"}, {"typ", "JWT"}};
  const Json charge{{"iss", "devkey"},
                    {"sub", identite},
                    {"name", "Nom de " + identite},
                    {"nbf", maintenant - 10},
                    {"exp", maintenant + 600},
                    {"jti", identite},
                    {"video",
                     {{"room", salle},
                      {"roomJoin", true},
                      {"canPublish", true},
                      {"canSubscribe", true},
                      {"canPublishData", true},
                      {"canUpdateOwnMetadata", maj_metadonnees}}}};
  // The signature covers exactly this text, so the same string is signed and sent.
  const std::string signe = base64url(entete.dump()) + "." + base64url(charge.dump());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int longueur = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(signe.data()),
       signe.size(), mac, &longueur);
  // The digest is raw bytes that may include zeros, hence the explicit length: 32 bytes for
  // SHA-256, 43 characters once encoded.
  return signe + "." + base64url(std::string(reinterpret_cast<char*>(mac), longueur));
}

// The official client (tests/pair_officiel.mjs) in the room.
class PairOfficiel {
 public:
  // `codec_video`: what its camera is sent in ("h264"; none: the client's default).
  PairOfficiel(const std::string& url, const std::string& identite, const std::string& salle,
               const std::string& codec_video = "")
      : processus_({"node", racine() + "/plateforme/livekit/tests/pair_officiel.mjs"},
                   {{"URL", url}, {"JETON", jeton(identite, salle)}, {"RACINE", racine()}, {"CODEC_VIDEO", codec_video}}) {}

  // The first report that `accepte`, skipping others (kept for later calls); none after `delai`.
  std::optional<Json> attendre(const std::function<bool(const Json&)>& accepte,
                               std::chrono::milliseconds delai = std::chrono::seconds(20)) {
    // Reports set aside by earlier calls are tried first, oldest first, and a match is removed, so
    // a report is returned once.
    for (auto it = recus_.begin(); it != recus_.end(); ++it) {
      if (accepte(*it)) {
        Json j = *it;
        recus_.erase(it);
        return j;
      }
    }
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (true) {
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::nullopt;
      auto l = processus_.ligne(reste);
      if (!l) return std::nullopt;
      // The false turns off exceptions: a line that isn't JSON comes back as discarded and is
      // skipped below.
      Json j = Json::parse(*l, nullptr, false);
      // Only reports: the predicates read their keys on a const object, where a missing key is
      // undefined behaviour (the client library may print JSON of its own).
      if (j.is_discarded() || !j.is_object() || !j.contains("evt")) continue;
      if (accepte(j)) return j;
      recus_.push_back(std::move(j));
    }
  }
  std::optional<Json> attendre(const std::string& evt, std::chrono::milliseconds delai = std::chrono::seconds(20)) {
    return attendre([&](const Json& j) { return j.value("evt", "") == evt; }, delai);
  }
  // dump() without an indent gives a single line, since newlines inside strings are escaped, as
  // ecrire() needs.
  void commander(const Json& commande) { processus_.ecrire(commande.dump()); }

 private:
  Processus processus_;
  std::vector<Json> recus_;
};

}  // namespace essais
