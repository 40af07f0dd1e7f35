/*
 * Drives the LiveKit signalling client against small scripted servers, and checks by plain calls
 * how addresses are parsed, tokens masked and ping limits computed. In a connected test, a script
 * handed to the local server plays the server's side of the exchange, while the test body runs the
 * client's join, reads and close on a shared runtime through blocking calls. What the script sees
 * comes back to the test body through promises or atomics. These are declared ahead of the server,
 * so they are destroyed after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture_journal.hpp"
#include "certificat.hpp"
#include "serveur_signal.hpp"
#include "signal_client.hpp"
#include "url.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;
using essais::executer;
using essais::ServeurSignal;
using essais::Session;

namespace {

// Ends in +, / and =, which percent-encoding changes, and begins with eyJ, the prefix the log
// check searches for.
const std::string JETON = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.signature+/=";

struct Requete {
  std::string chemin;
  std::map<std::string, std::string> parametres;
};

// Splits a request target at its first ? and then at each &. Values stay percent-encoded, so
// callers compare them with encoded text. With no ? the whole target becomes the path, and a
// repeated name keeps its last value.
Requete lire_cible(const std::string& cible) {
  Requete r;
  const auto q = cible.find('?');
  r.chemin = cible.substr(0, q);
  std::string reste = q == std::string::npos ? "" : cible.substr(q + 1);
  std::stringstream flux(reste);
  std::string paire;
  while (std::getline(flux, paire, '&')) {
    const auto egal = paire.find('=');
    r.parametres[paire.substr(0, egal)] = paire.substr(egal + 1);
  }
  return r;
}

class Signalisation : public ::testing::Test {
 protected:
  // Built afresh for each test and destroyed after the body's own locals, so clients held there
  // are released before its threads are joined.
  plateforme::Runtime runtime{2, 2};
};

TEST(AdresseSignal, FormesAccepteesEtRefusees) {
  struct Cas {
    std::string url;
    bool tls;
    std::string hote, port, chemin;
  };
  // The rows cover the default port 443 for the secure schemes, a scheme in capitals, IPv6
  // brackets removed from the host, a dropped query, and trailing slashes cut so that "/a/b//"
  // gives "/a/b".
  const Cas cas[] = {
      {"wss://media.example.org", true, "media.example.org", "443", ""},
      {"https://media.example.org/", true, "media.example.org", "443", ""},
      {"ws://127.0.0.1:7880", false, "127.0.0.1", "7880", ""},
      {"http://hote:80/livekit/?x=1", false, "hote", "80", "/livekit"},
      {"WSS://[::1]:7443/a/b//", true, "::1", "7443", "/a/b"},
  };
  for (const auto& c : cas) {
    const auto u = parse_signal_url(c.url);
    EXPECT_EQ(u.tls, c.tls) << c.url;
    EXPECT_EQ(u.host, c.hote) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.chemin) << c.url;
  }
  // In order: no scheme, an unknown scheme, no host, a port with a letter, user information before
  // the host, and an unclosed bracket.
  for (const std::string mauvaise : {"media.example.org", "ftp://h", "wss://", "ws://h:8a", "ws://u:p@h", "ws://[::1"}) {
    EXPECT_THROW(parse_signal_url(mauvaise), Error) << mauvaise;
  }
}

TEST(AdresseSignal, DelaiDesPingsSansDebordement) {
  EXPECT_EQ(ping_timeout(10, 0), std::chrono::seconds(20));
  EXPECT_EQ(ping_timeout(10, 7), std::chrono::seconds(7));
  // Doubling 2147483647 gives 4294967294, beyond a signed 32-bit integer, so the product has to be
  // computed in a wider type. A second argument of zero or below selects this doubling; a positive
  // one, such as 7 above, is used as it is.
  EXPECT_EQ(ping_timeout(2147483647, 0), std::chrono::seconds(4294967294LL));
  EXPECT_EQ(ping_timeout(2147483647, -1), std::chrono::seconds(4294967294LL));
}

TEST(AdresseSignal, JetonEncodeEtMasque) {
  const auto cible = rtc_target(parse_signal_url("ws://h/p"), "a+b/c=", {{"protocol", "15"}});
  // The address path comes before /rtc, and inside the token + becomes %2B, / becomes %2F and =
  // becomes %3D, so none of them can be read as query syntax.
  EXPECT_EQ(cible, "/p/rtc?access_token=a%2Bb%2Fc%3D&protocol=15");
  const auto masquee = redact_token(cible);
  EXPECT_EQ(masquee.find("a%2Bb"), std::string::npos);
  EXPECT_NE(masquee.find("protocol=15"), std::string::npos);

  // A server address whose own path spells the parameter: the real token is still the one masked.
  for (const char* adresse : {"wss://h/access_token=&", "wss://h/x&access_token=/y", "ws://h/rtc?access_token="}) {
    const auto piege = redact_token(rtc_target(parse_signal_url(adresse), "jeton-secret", {{"protocol", "15"}}));
    EXPECT_EQ(piege.find("jeton-secret"), std::string::npos) << adresse << " → " << piege;
    // The mask must end exactly where the token does: the parameter that follows has to survive
    // intact.
    EXPECT_NE(piege.find("access_token=<masqué>&protocol=15"), std::string::npos) << piege;
  }
}

TEST_F(Signalisation, EntreeParLeCheminClassiqueAvecLesParametresDuProtocole) {
  std::promise<std::string> cible;
  ServeurSignal serveur([&](Session& s) {
    // A promise accepts one value only, so this script counts on a single connection.
    cible.set_value(s.cible());
    s.envoyer(essais::reponse_entree("alice"));
    // Keeps the session open until the close at the end of the test sends its leave message.
    s.attendre(livekit_pb::SignalRequest::kLeave, 2s);
  });
  auto client = std::make_shared<SignalClient>(runtime.executeur());
  const auto entree = executer(runtime, client->join("http://127.0.0.1:" + std::to_string(serveur.port()) + "/prefixe/",
                                                     JETON, JoinParameters{}, 5s));
  EXPECT_EQ(entree.participant().identity(), "alice");
  EXPECT_EQ(entree.room().metadata(), "{\"enregistrement\":true}");
  const auto r = lire_cible(cible.get_future().get());
  EXPECT_EQ(r.chemin, "/prefixe/rtc");
  // lire_cible does not decode, hence the comparison with the encoded token.
  EXPECT_EQ(r.parametres.at("access_token"), percent_encode(JETON));
  EXPECT_EQ(r.parametres.at("protocol"), "15");
  EXPECT_EQ(r.parametres.at("auto_subscribe"), "1");
  EXPECT_EQ(r.parametres.at("adaptive_stream"), "0");
  EXPECT_EQ(r.parametres.at("sdk"), "cpp");
  // A first join must not present itself as a reconnection.
  EXPECT_EQ(r.parametres.count("reconnect"), 0u);
  executer(runtime, client->close(DisconnectReason::client_initiated, 2s));
}

TEST_F(Signalisation, EntreeRefuseeOuSansReponseDonneUnTexteLisible) {
  // Installed before the first attempt, so the final check covers what all four failures logged.
  essais::CaptureJournal journal("livekit");
  {
    ServeurSignal serveur([](Session&) {}, std::nullopt, ServeurSignal::Refus{401, "invalid token: expired\n"});
    auto client = std::make_shared<SignalClient>(runtime.executeur());
    try {
      executer(runtime, client->join("ws://127.0.0.1:" + std::to_string(serveur.port()), JETON, {}, 5s));
      FAIL() << "entrée acceptée";
    } catch (const Error& e) {
      // The newline ending the server's body is expected to be gone from the message.
      EXPECT_STREQ(e.what(), "le serveur a refusé la connexion (401) : invalid token: expired");
    }
  }
  {
    ServeurSignal serveur([](Session& s) {
      // A leave message arrives where the join reply is expected; its reason must appear in the
      // error text.
      livekit_pb::SignalResponse depart;
      depart.mutable_leave()->set_reason(livekit_pb::ROOM_DELETED);
      s.envoyer(depart);
    });
    auto client = std::make_shared<SignalClient>(runtime.executeur());
    try {
      executer(runtime, client->join("ws://127.0.0.1:" + std::to_string(serveur.port()), JETON, {}, 5s));
      FAIL() << "entrée acceptée";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "entrée refusée par le serveur média : RoomDeleted");
    }
  }
  {
    // The server holds the connection for up to 3 s without replying. The join must therefore end
    // through its own 500 ms limit, and the 2 s bound below rules out having waited for the server
    // to give up.
    ServeurSignal serveur([](Session& s) { s.lire(3s); });
    auto client = std::make_shared<SignalClient>(runtime.executeur());
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_THROW(executer(runtime, client->join("ws://127.0.0.1:" + std::to_string(serveur.port()), JETON, {}, 500ms)),
                 Error);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  }
  // A port where nobody listens.
  {
    auto client = std::make_shared<SignalClient>(runtime.executeur());
    EXPECT_THROW(executer(runtime, client->join("ws://127.0.0.1:1", JETON, {}, 2s)), Error);
  }
  const auto journalise = journal.texte();
  EXPECT_EQ(journalise.find("eyJ"), std::string::npos) << journalise;
}

TEST_F(Signalisation, PingsEtLienPerduQuandLesPongsManquent) {
  // Atomic because the server's script increments them while the test body runs.
  std::atomic<int> pings{0}, pings_req{0};
  ServeurSignal serveur([&](Session& s) {
    s.envoyer(essais::reponse_entree("alice", 1, 2));
    // Answers the first pings, then goes silent without closing.
    while (auto r = s.lire(6s)) {
      if (r->has_ping()) {
        ++pings;
        // The count is raised first, so only the first ping gets a pong: the second already sees 2
        // and goes unanswered.
        if (pings <= 1) {
          livekit_pb::SignalResponse pong;
          pong.set_pong(r->ping());
          s.envoyer(pong);
        }
      }
      if (r->has_ping_req()) ++pings_req;
    }
  });
  auto client = std::make_shared<SignalClient>(runtime.executeur());
  executer(runtime, client->join("ws://127.0.0.1:" + std::to_string(serveur.port()), JETON, {}, 5s));
  const auto debut = std::chrono::steady_clock::now();
  auto entrant = client->incoming();
  auto fin = executer(runtime, entrant->next());  // closed when the link is dropped
  // An empty result means the stream of incoming messages has ended, not that a message was blank.
  EXPECT_FALSE(fin.has_value());
  const auto duree = std::chrono::steady_clock::now() - debut;
  // The lower bound shows the link is not dropped too early, the upper one that silence alone,
  // without a close from the server, is enough to end it.
  EXPECT_GE(duree, 2s);
  EXPECT_LT(duree, 6s);
  EXPECT_GE(pings.load(), 2);
  EXPECT_GE(pings_req.load(), 2);
}

TEST_F(Signalisation, FermetureAnnonceLeDepartEtResteBornee) {
  std::promise<livekit_pb::LeaveRequest> depart;
  ServeurSignal serveur([&](Session& s) {
    s.envoyer(essais::reponse_entree());
    if (auto r = s.attendre(livekit_pb::SignalRequest::kLeave)) depart.set_value(r->leave());
    std::this_thread::sleep_for(2s);  // never answers the close frame
  });
  auto client = std::make_shared<SignalClient>(runtime.executeur());
  executer(runtime, client->join("ws://127.0.0.1:" + std::to_string(serveur.port()), JETON, {}, 5s));
  const auto debut = std::chrono::steady_clock::now();
  executer(runtime, client->close(DisconnectReason::client_initiated, 1s));
  // The script sleeps 2 s after the leave, so finishing within 1.5 s proves that close stopped at
  // its 1 s limit instead of waiting for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 1500ms);
  auto f = depart.get_future();
  // If no leave was received the promise stays unset; the bounded wait turns that into a failure
  // rather than a hang.
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  const auto leave = f.get();
  EXPECT_EQ(leave.reason(), livekit_pb::CLIENT_INITIATED);
  EXPECT_EQ(leave.action(), livekit_pb::LeaveRequest::DISCONNECT);
  EXPECT_FALSE(executer(runtime, client->incoming()->next()).has_value());
  // A second close does nothing.
  executer(runtime, client->close(DisconnectReason::client_initiated, 1s));
}

TEST_F(Signalisation, MessagesDansLOrdreEtJetonRafraichiGardeSansEtreTransmis) {
  ServeurSignal serveur([](Session& s) {
    s.envoyer(essais::reponse_entree());
    for (int i = 0; i < 50; ++i) {
      livekit_pb::SignalResponse r;
      // Message 10 carries the new token, leaving 49 room updates numbered 0 to 49 without 10.
      if (i == 10) {
        r.set_refresh_token("nouveau-jeton");
      } else {
        r.mutable_room_update()->mutable_room()->set_metadata(std::to_string(i));
      }
      s.envoyer(r);
    }
    s.lire(3s);
  });
  auto client = std::make_shared<SignalClient>(runtime.executeur());
  executer(runtime, client->join("ws://127.0.0.1:" + std::to_string(serveur.port()), JETON, {}, 5s));
  for (int i = 0; i < 50; ++i) {
    // Nothing is read for 10. Had the token message been passed on, the read for 11 would receive
    // it and fail the room update check.
    if (i == 10) continue;
    auto r = executer(runtime, client->incoming()->next());
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(r && r->has_room_update());
    EXPECT_EQ(r->room_update().room().metadata(), std::to_string(i));
  }
  EXPECT_EQ(client->token(), "nouveau-jeton");
  executer(runtime, client->close(std::nullopt, 1s));
}

// TLS: the certificate must chain to a trusted root and name the host. The roots are the
// program's built-in public ones, as for its HTTP calls: what the machine's store says is ignored.
TEST_F(Signalisation, WssVerifieCertificatEtNomDHote) {
  // Being self-signed, the certificate can also serve as its own root when handed to the client.
  const auto tls = essais::certificat_auto_signe("localhost");
  auto script = [](Session& s) {
    s.envoyer(essais::reponse_entree());
    s.lire(2s);
  };
  ServeurSignal serveur(script, tls);
  const auto port = std::to_string(serveur.port());

  // Returns an empty string when join and close both succeed, otherwise the error text. Passing
  // racines gives the client those roots; nullopt leaves it with its built-in ones.
  auto essayer = [&](const std::string& url, std::optional<std::string> racines) -> std::string {
    auto client = std::make_shared<SignalClient>(runtime.executeur(), std::move(racines));
    try {
      executer(runtime, client->join(url, JETON, {}, 3s));
      executer(runtime, client->close(std::nullopt, 1s));
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  };

  EXPECT_NE(essayer("wss://localhost:" + port, std::nullopt).find("TLS"), std::string::npos);  // unknown root
  const char* avant = std::getenv("SSL_CERT_FILE");
  // The port in the name keeps servers running at the same time from sharing a file.
  const auto fichier = std::filesystem::temp_directory_path() / ("racine-essai-" + port + ".pem");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // client could look at it.
  std::ofstream(fichier) << tls.certificat_pem;
  setenv("SSL_CERT_FILE", fichier.c_str(), 1);
  EXPECT_NE(essayer("wss://localhost:" + port, std::nullopt).find("TLS"), std::string::npos);  // the store is not asked
  if (avant) setenv("SSL_CERT_FILE", avant, 1); else unsetenv("SSL_CERT_FILE");
  std::filesystem::remove(fichier);

  EXPECT_EQ(essayer("wss://localhost:" + port, tls.certificat_pem), "");
  EXPECT_NE(essayer("wss://127.0.0.1:" + port, tls.certificat_pem).find("TLS"), std::string::npos);  // name not in the certificate
}

}  // namespace
