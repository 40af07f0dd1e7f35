/*
 * Runs the HTTP client against scripted loopback servers and checks both what the caller gets back
 * and what really went over the wire. A handler turns each request into a scripted answer, and the
 * server records the requests so that a test can inspect the last one or prove that none arrived.
 * Results come in two forms: a transport failure when no status was received, or an answer, which
 * may still carry a body error. The certificate test starts an openssl process instead, since it
 * needs TLS.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "plateforme/http.hpp"
#include "plateforme/serveur_essai.hpp"

using namespace plateforme::http;
using namespace plateforme::http::essai;
using namespace std::chrono_literals;

namespace {

// On a failure this records a test error and returns an empty answer instead of throwing, so the
// caller's later checks still run, against default values.
Reponse repondu(const Resultat& r) {
  if (const auto* e = std::get_if<Echec>(&r)) ADD_FAILURE() << "pas de réponse : " << e->texte;
  return std::holds_alternative<Reponse>(r) ? std::get<Reponse>(r) : Reponse{};
}

// Mirror of repondu: an unexpected answer is reported with its status, then a default Echec is
// returned.
Echec echoue(const Resultat& r) {
  if (std::holds_alternative<Reponse>(r)) ADD_FAILURE() << "réponse inattendue " << std::get<Reponse>(r).statut;
  return std::holds_alternative<Echec>(r) ? std::get<Echec>(r) : Echec{};
}

// The path is glued straight onto the server address, so it must start with a slash. The 5 s limit
// keeps a stuck exchange from hanging the suite.
Requete requete(const ServeurEssai& s, std::string methode, std::string chemin) {
  Requete r;
  r.methode = std::move(methode);
  r.url = s.adresse() + chemin;
  r.delai = 5s;
  return r;
}

}  // namespace

TEST(Client, MethodesCorpsEtEntetesArriventCommeDonnes) {
  ServeurEssai s([](const RequeteRecue&) { return reponse(200, "{}"); });
  struct Cas {
    std::string methode;
    std::optional<std::string> corps;
    std::optional<std::string> type;
  };
  const std::vector<Cas> cas = {
      {"GET", std::nullopt, std::nullopt},
      {"POST", std::nullopt, std::nullopt},  // no body: no length, no form type of curl's own
      {"POST", "false", "application/json"},
      {"PUT", "[1]", "application/json"},
      {"PATCH", "", "text/plain"},
      {"DELETE", std::nullopt, std::nullopt},
  };
  for (const auto& c : cas) {
    auto r = requete(s, c.methode, "/a?b=1");
    r.corps = c.corps;
    r.entetes = {{"x-participant", "secret"}};
    if (c.type) r.entetes.emplace_back("Content-Type", *c.type);
    EXPECT_EQ(repondu(executer(r)).statut, 200);
    // The call has already returned its answer, so the newest recorded request is the one just
    // sent.
    const auto vue = s.recues().back();
    EXPECT_EQ(vue.methode, c.methode);
    EXPECT_EQ(vue.cible, "/a?b=1");
    EXPECT_EQ(vue.corps, c.corps.value_or(""));
    // Compares optionals: when the caller gave no type, the header must be absent, not merely
    // empty.
    EXPECT_EQ(vue.entete("content-type"), c.type) << c.methode;
    EXPECT_EQ(vue.entete("x-participant"), "secret");
    EXPECT_FALSE(vue.entete("user-agent"));
    EXPECT_FALSE(vue.entete("expect"));
    // Without a body, either no length at all or an explicit zero is accepted.
    if (!c.corps) EXPECT_TRUE(!vue.entete("content-length") || vue.entete("content-length") == "0");
  }
}

TEST(Client, UneValeurDEnteteInterditeNeFaitRienPartirEtNeSeMontrePas) {
  ServeurEssai s([](const RequeteRecue&) { return reponse(200, "{}"); });
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // stop after "a".
  for (const std::string& valeur : std::vector<std::string>{"a\r\nx-injecte: 1", "a\nb", std::string("a\0b", 3), "é"}) {
    auto r = requete(s, "GET", "/");
    r.entetes = {{"authorization", "Bearer " + valeur}};
    const auto e = echoue(executer(r));
    EXPECT_EQ(e.sorte, Echec::Sorte::Transport);
    // The header holds a credential, so the error text must not repeat it, as such texts tend to
    // end up in logs.
    EXPECT_EQ(e.texte.find(valeur), std::string::npos);
  }
  EXPECT_TRUE(s.recues().empty());
}

TEST(Client, LeCorpsVaOuLAppelantLeVeut) {
  const std::string gros(100000, 'x');
  ServeurEssai s([&](const RequeteRecue& r) {
    if (r.cible == "/vide") return reponse(204, "ignoré");
    return reponse(r.cible == "/erreur" ? 500 : 200, gros, {{"X-Marque", "m"}});
  });
  // The destination is picked once the status is known: a 500 keeps at most 10 bytes, a 200 keeps
  // everything.
  auto par_statut = [](long statut) { return statut >= 400 ? Corps::memoire(10) : Corps::memoire(); };

  auto r = requete(s, "GET", "/ok");
  r.corps_reponse = par_statut;
  auto ok = repondu(executer(r));
  EXPECT_EQ(ok.corps, gros);
  EXPECT_FALSE(ok.tronque);
  EXPECT_FALSE(ok.erreur_corps);
  EXPECT_EQ(ok.entete("x-marque"), "m");

  r = requete(s, "GET", "/erreur");
  r.corps_reponse = par_statut;
  auto erreur = repondu(executer(r));
  EXPECT_EQ(erreur.statut, 500);
  EXPECT_EQ(erreur.corps, "xxxxxxxxxx");
  // Hitting the cap is not an error: of 100000 bytes 10 are kept, tronque is set and erreur_corps
  // stays empty.
  EXPECT_TRUE(erreur.tronque);
  EXPECT_FALSE(erreur.erreur_corps);

  r = requete(s, "GET", "/ok");
  r.corps_reponse = [](long) { return Corps::ignorer(); };
  auto ignore = repondu(executer(r));
  EXPECT_EQ(ignore.statut, 200);
  EXPECT_TRUE(ignore.corps.empty());
  EXPECT_FALSE(ignore.erreur_corps);

  std::string recu;
  r = requete(s, "GET", "/ok");
  // The comma expression appends the chunk, then returns true to ask for more. The chunks must add
  // up to the full body, in order.
  r.corps_reponse = [&](long) { return Corps::vers([&](std::string_view m) { return recu.append(m), true; }); };
  EXPECT_FALSE(repondu(executer(r)).erreur_corps);
  EXPECT_EQ(recu, gros);

  // A sink returning false stops the transfer. The status was already received, so the result is
  // still an answer, with erreur_corps set.
  r.corps_reponse = [](long) { return Corps::vers([](std::string_view) { return false; }); };
  EXPECT_TRUE(repondu(executer(r)).erreur_corps);

  EXPECT_EQ(repondu(executer(requete(s, "GET", "/vide"))).statut, 204);
}

TEST(Client, SansReponseCEstUnEchecDeTransport) {
  // The inner block destroys the server on exit, which leaves a port number where nothing listens
  // any more.
  int port_ferme;
  {
    ServeurEssai s([](const RequeteRecue&) { return reponse(200); });
    port_ferme = s.port();
  }
  Requete r;
  r.url = "http://127.0.0.1:" + std::to_string(port_ferme) + "/";
  EXPECT_EQ(echoue(executer(r)).sorte, Echec::Sorte::Transport);

  // libcurl itself can handle file and ftp addresses, so their refusal has to come from the
  // client's own limits.
  for (std::string url : {"", "pas une adresse", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
    r.url = url;
    EXPECT_EQ(echoue(executer(r)).sorte, Echec::Sorte::Transport) << url;
  }

  // Without a scheme nothing is guessed (libcurl would try http).
  ServeurEssai coupe([](const RequeteRecue&) { return Script{{}, {}, {}, true}; });
  r.url = "127.0.0.1:" + std::to_string(coupe.port()) + "/";
  EXPECT_EQ(echoue(executer(r)).sorte, Echec::Sorte::Transport);
  EXPECT_TRUE(coupe.recues().empty());

  // With the scheme present the same server is reached, but its script holds no answer bytes: a
  // failure, not an empty answer.
  EXPECT_EQ(echoue(executer(requete(coupe, "GET", "/"))).sorte, Echec::Sorte::Transport);
}

TEST(Client, LeDelaiCouvreLAttenteEtLaLectureDuCorps) {
  // The first script is silent for 3 s before any byte; the second sends the headers and 3 of the
  // 10 announced bytes, then pauses for 3 s.
  ServeurEssai s([](const RequeteRecue& r) {
    if (r.cible == "/muet") return Script{{}, 3s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
    return Script{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,", 3s, "2]      "};
  });
  auto r = requete(s, "GET", "/muet");
  r.delai = 300ms;
  const auto debut = std::chrono::steady_clock::now();
  const auto e = echoue(executer(r));
  EXPECT_EQ(e.sorte, Echec::Sorte::Transport);
  EXPECT_NE(e.texte.find("timed out"), std::string::npos) << e.texte;

  r = requete(s, "GET", "/lent");
  r.delai = 300ms;
  // The status came before the 300 ms ran out, so the timeout is reported in erreur_corps rather
  // than as an Echec.
  const auto lent = repondu(executer(r));
  EXPECT_EQ(lent.statut, 200);
  // Must be an ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(lent.erreur_corps);
  EXPECT_NE(lent.erreur_corps->find("timed out"), std::string::npos);
  // Two limits of 300 ms make about 600 ms; waiting out even one 3 s pause would break this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
}

TEST(Client, RedirectionsSelonLaPolitiqueDeLAppelant) {
  ServeurEssai ailleurs([](const RequeteRecue&) { return reponse(200, "ailleurs"); });
  ServeurEssai s([&](const RequeteRecue& r) {
    if (r.cible == "/vers-ici") return reponse(302, "corps 302", {{"Location", "/cible"}});
    if (r.cible == "/vers-ailleurs") return reponse(302, "corps 302", {{"Location", ailleurs.adresse() + "/x"}});
    if (r.cible == "/voir-autre") return reponse(303, "", {{"Location", "/cible"}});
    if (r.cible == "/temporaire") return reponse(307, "", {{"Location", "/cible"}});
    if (r.cible == "/boucle") return reponse(302, "", {{"Location", "/boucle"}});
    return reponse(200, "cible");
  });
  // The policy gets two addresses and returns whether the hop may be followed; here only within
  // one origin.
  auto meme = [](std::string_view a, std::string_view b) { return meme_origine(a, b); };

  // Without a policy nothing is followed: the redirect is the answer, body included.
  auto sans = repondu(executer(requete(s, "GET", "/vers-ici")));
  EXPECT_EQ(sans.statut, 302);
  EXPECT_EQ(sans.corps, "corps 302");

  auto r = requete(s, "GET", "/vers-ici");
  r.suivre = meme;
  r.entetes = {{"x-participant", "p"}};
  auto suivie = repondu(executer(r));
  EXPECT_EQ(suivie.statut, 200);
  EXPECT_EQ(suivie.corps, "cible");
  EXPECT_EQ(suivie.url, s.adresse() + "/cible");
  EXPECT_EQ(s.recues().back().entete("x-participant"), "p");

  r = requete(s, "GET", "/vers-ailleurs");
  r.suivre = meme;
  r.entetes = {{"x-participant", "p"}};
  // The other server has its own port, hence another origin: the 302 itself is returned and the
  // participant header never leaves.
  EXPECT_EQ(repondu(executer(r)).statut, 302);
  EXPECT_TRUE(ailleurs.recues().empty());

  r = requete(s, "POST", "/voir-autre");
  r.suivre = meme;
  r.corps = "{}";
  r.entetes = {{"content-type", "application/json"}};
  EXPECT_EQ(repondu(executer(r)).statut, 200);
  // A 303 turns the POST into a GET, so the body goes, and the content type describing it must go
  // too.
  EXPECT_EQ(s.recues().back().methode, "GET");
  EXPECT_EQ(s.recues().back().corps, "");
  EXPECT_FALSE(s.recues().back().entete("content-type"));

  // Method, body and policy are kept from the previous request, because a 307 must repeat the POST
  // unchanged.
  r.url = s.adresse() + "/temporaire";
  EXPECT_EQ(repondu(executer(r)).statut, 200);
  EXPECT_EQ(s.recues().back().methode, "POST");
  EXPECT_EQ(s.recues().back().corps, "{}");

  r = requete(s, "GET", "/boucle");
  r.suivre = meme;
  r.redirections_max = 3;
  const auto avant = s.recues().size();
  EXPECT_EQ(repondu(executer(r)).statut, 302);
  // The first request plus 3 followed redirects make 4; the last 302 is then handed back as the
  // answer.
  EXPECT_EQ(s.recues().size() - avant, 4u);
}

namespace {

// Binding with port 0 lets the kernel choose a free port, which getsockname reads back before the
// socket is closed.
int port_libre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &t);
  ::close(s);
  return ntohs(a.sin_port);
}

bool joignable(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// A TLS server whose certificate no public root signed: the built-in list refuses it, so the
// check is on and the list is the one in use.
TEST(Client, UnCertificatInconnuEstRefuse) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char modele[] = "/tmp/essai-tls-XXXXXX";
  const fs::path dossier = ::mkdtemp(modele);
  const std::string cle = (dossier / "cle.pem").string(), cert = (dossier / "cert.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + cle + " -out " + cert +
                         " >/dev/null 2>&1").c_str()),
            0);
  const int port = port_libre();
  const std::string accepter = "127.0.0.1:" + std::to_string(port);
  const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accepter.c_str(), "-cert", cert.c_str(),
                        "-key", cle.c_str(), nullptr};
  pid_t serveur = -1;
  ASSERT_EQ(posix_spawnp(&serveur, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Waits until the process listens, for about 5 s at most (100 tries, 50 ms apart).
  for (int i = 0; i < 100 && !joignable(port); ++i) std::this_thread::sleep_for(50ms);

  Requete r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  r.delai = 5s;
  const auto e = echoue(executer(r));
  EXPECT_EQ(e.sorte, Echec::Sorte::Transport);
  // Tells a refused certificate apart from other transport failures, such as a server that never
  // started.
  EXPECT_NE(e.texte.find("certificate"), std::string::npos) << e.texte;

  ::kill(serveur, SIGTERM);
  ::waitpid(serveur, nullptr, 0);
  fs::remove_all(dossier);
}

TEST(Client, RacinesIntegrees) {
  const auto pem = racines_integrees();
  std::size_t n = 0;
  // Searching again from p + 1 moves past the current match, so each opening marker counts once.
  for (auto p = pem.find("BEGIN CERTIFICATE"); p != std::string_view::npos; p = pem.find("BEGIN CERTIFICATE", p + 1)) ++n;
  // Without this floor an empty bundle would pass the next check as 0 == 0.
  EXPECT_GT(n, 100u);
  EXPECT_EQ(nombre_racines_chargees(), n);
}
