// The cost of one call of the HTTP layer on loopback: a fresh handle each time (no connection
// reused), as every server call of the program does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "plateforme/http.hpp"
#include "plateforme/serveur_essai.hpp"

using namespace plateforme::http;

static void appel_loopback(benchmark::State& etat) {
  essai::ServeurEssai serveur([](const essai::RequeteRecue&) { return essai::reponse(200, R"({"ok":true})"); });
  Requete r;
  r.url = serveur.adresse() + "/api/v1/x";
  r.entetes = {{"Authorization", "Bearer abc"}};
  for (auto _ : etat) {
    auto resultat = executer(r);
    benchmark::DoNotOptimize(resultat);
    if (!std::holds_alternative<Reponse>(resultat)) etat.SkipWithError("pas de réponse");
  }
}
BENCHMARK(appel_loopback)->Unit(benchmark::kMicrosecond);

// An https call up to the handshake, against a listener that hangs up at once: what every https
// call pays before the server answers (the root list loaded into a TLS context included).
static void appel_tls_jusqu_a_la_poignee_de_main(benchmark::State& etat) {
  const int ecoute = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  ::bind(ecoute, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(ecoute, 16);
  ::getsockname(ecoute, reinterpret_cast<sockaddr*>(&a), &t);
  std::atomic<bool> fin{false};
  std::thread raccrocheur([&] {
    while (!fin) {
      const int c = ::accept(ecoute, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  });
  Requete r;
  r.url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  r.racines = static_cast<Racines>(etat.range(0));
  for (auto _ : etat) benchmark::DoNotOptimize(executer(r));
  fin = true;
  ::shutdown(ecoute, SHUT_RDWR);
  ::close(ecoute);
  raccrocheur.join();
}
BENCHMARK(appel_tls_jusqu_a_la_poignee_de_main)
    ->Arg(static_cast<int>(Racines::Integrees))
    ->Arg(static_cast<int>(Racines::Systeme))
    ->Unit(benchmark::kMillisecond);
