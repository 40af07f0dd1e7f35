#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A loopback HTTP/1.1 server for tests: every request is recorded and answered by a script the
// test writes (any status, any bytes, answers held back, connections cut).
namespace plateforme::http::essai {

struct RequeteRecue {
  std::string methode;
  std::string cible;  // as on the request line
  std::vector<std::pair<std::string, std::string>> entetes;  // names in lower case
  std::string corps;
  std::optional<std::string> entete(const std::string& nom) const;
};

// What the server does with one request: send `avant`, wait `attente`, then send `apres`, unless
// `couper`, which closes the connection right after the wait.
struct Script {
  std::string avant;
  std::chrono::milliseconds attente{0};
  std::string apres;
  bool couper = false;
};

// A whole answer with Content-Length (for a status the table does not know, give `raison`).
Script reponse(int statut, std::string corps = {},
               std::vector<std::pair<std::string, std::string>> entetes = {}, std::string raison = {});

class ServeurEssai {
 public:
  using Traitement = std::function<Script(const RequeteRecue&)>;
  explicit ServeurEssai(Traitement traiter);
  ~ServeurEssai();
  ServeurEssai(const ServeurEssai&) = delete;
  ServeurEssai& operator=(const ServeurEssai&) = delete;

  int port() const { return port_; }
  std::string adresse() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RequeteRecue> recues() const;

 private:
  void accepter();
  void servir(int fd);
  bool attendre(std::chrono::milliseconds duree);  // false when the server stops meanwhile

  Traitement traiter_;
  int ecoute_ = -1;
  int port_ = 0;
  std::atomic<bool> arret_{false};
  mutable std::mutex verrou_;
  std::condition_variable reveil_;
  std::vector<RequeteRecue> recues_;
  std::list<std::thread> connexions_;
  std::thread accepteur_;
};

}  // namespace plateforme::http::essai
