/*
 * Serves scripted HTTP answers on a loopback port. One thread accepts connections and starts a
 * thread for each; that thread reads one request, records it, calls the test's handler and plays
 * the returned script before closing. verrou_ guards the recorded requests and the thread list,
 * and also pairs with reveil_ so that stopping the server interrupts a scripted wait.
 */
#include "plateforme/serveur_essai.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace plateforme::http::essai {

namespace {

std::string minuscules(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string raison_connue(int statut) {
  switch (statut) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the client into an error return instead of a SIGPIPE that would end the test program.
bool tout_envoyer(int fd, const std::string& octets) {
  std::size_t fait = 0;
  while (fait < octets.size()) {
    const ssize_t n = ::send(fd, octets.data() + fait, octets.size() - fait, MSG_NOSIGNAL);
    if (n <= 0) return false;
    fait += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads with a bound so that a silent client never holds a thread for ever.
bool lire(int fd, std::string& tampon) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char bloc[8192];
  const ssize_t n = ::recv(fd, bloc, sizeof bloc, 0);
  if (n <= 0) return false;
  tampon.append(bloc, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Compares exactly: servir stores names in lower case, so nom must be in lower case too. The first
// of several equal names wins.
std::optional<std::string> RequeteRecue::entete(const std::string& nom) const {
  for (const auto& [n, v] : entetes)
    if (n == nom) return v;
  return std::nullopt;
}

Script reponse(int statut, std::string corps, std::vector<std::pair<std::string, std::string>> entetes,
               std::string raison) {
  std::string texte = "HTTP/1.1 " + std::to_string(statut) + " " + (raison.empty() ? raison_connue(statut) : raison) +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(corps.size()) + "\r\n";
  for (const auto& [n, v] : entetes) texte += n + ": " + v + "\r\n";
  texte += "\r\n" + corps;
  return Script{std::move(texte), {}, {}, false};
}

ServeurEssai::ServeurEssai(Traitement traiter) : traiter_(std::move(traiter)) {
  ecoute_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t taille = sizeof a;
  if (ecoute_ < 0 || ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ecoute_, 64) != 0 ||
      ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &taille) != 0)
    throw std::runtime_error("serveur d'essai : écoute impossible");
  port_ = ntohs(a.sin_port);
  // Started last, since the thread uses ecoute_ at once.
  accepteur_ = std::thread([this] { accepter(); });
}

ServeurEssai::~ServeurEssai() {
  {
    // Setting the flag under the lock keeps a waiter in attendre from missing the notification
    // between its check and its sleep.
    std::lock_guard l(verrou_);
    arret_ = true;
  }
  reveil_.notify_all();
  // Once the accepting thread has ended, connexions_ no longer grows and can be walked without the
  // lock, which the connection threads may still need to finish.
  accepteur_.join();
  ::close(ecoute_);
  for (auto& t : connexions_) t.join();
}

// Returns a copy, so the test can walk it while connections go on adding requests.
std::vector<RequeteRecue> ServeurEssai::recues() const {
  std::lock_guard l(verrou_);
  return recues_;
}

bool ServeurEssai::attendre(std::chrono::milliseconds duree) {
  std::unique_lock l(verrou_);
  // wait_for gives the predicate's value: true once stopped, false when the time ran out, hence
  // the negation.
  return !reveil_.wait_for(l, duree, [this] { return arret_.load(); });
}

void ServeurEssai::accepter() {
  while (!arret_) {
    pollfd p{ecoute_, POLLIN, 0};
    // The 50 ms bound lets the loop look at arret_ again when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(verrou_);
    connexions_.emplace_back([this, fd] { servir(fd); });
  }
}

void ServeurEssai::servir(int fd) {
  std::string tampon;
  std::size_t fin_tete;
  while ((fin_tete = tampon.find("\r\n\r\n")) == std::string::npos)
    if (!lire(fd, tampon)) return (void)::close(fd);

  RequeteRecue r;
  std::size_t debut = 0;
  std::size_t longueur_corps = 0;
  for (bool premiere = true;; premiere = false) {
    const std::size_t fin = tampon.find("\r\n", debut);
    // fin_tete is where the last header line ends, so a line end at fin_tete + 2 or beyond is the
    // blank line or the body.
    if (fin >= fin_tete + 2 || fin == debut) break;
    const std::string ligne = tampon.substr(debut, fin - debut);
    debut = fin + 2;
    if (premiere) {
      const auto e1 = ligne.find(' ');
      // The target lies between the first and the last space: "GET /x HTTP/1.1" gives "/x".
      const auto e2 = ligne.rfind(' ');
      r.methode = ligne.substr(0, e1);
      r.cible = ligne.substr(e1 + 1, e2 - e1 - 1);
      continue;
    }
    const auto dp = ligne.find(':');
    std::string nom = minuscules(ligne.substr(0, dp));
    std::string valeur = ligne.substr(dp + 1);
    valeur.erase(0, valeur.find_first_not_of(' '));
    if (nom == "content-length") longueur_corps = std::stoul(valeur);
    r.entetes.emplace_back(std::move(nom), std::move(valeur));
  }
  // What is left is the start of the body, which may have arrived with the headers.
  tampon.erase(0, fin_tete + 4);
  while (tampon.size() < longueur_corps)
    if (!lire(fd, tampon)) return (void)::close(fd);
  r.corps = tampon.substr(0, longueur_corps);

  {
    // Recorded before the handler runs, so a test sees the request even while its answer is held
    // back. The lock is released first, so the handler may call recues().
    std::lock_guard l(verrou_);
    recues_.push_back(r);
  }
  const Script s = traiter_(r);
  // A failed send, a server stop during the wait, or couper each leave apres unsent.
  if (tout_envoyer(fd, s.avant) && attendre(s.attente) && !s.couper) tout_envoyer(fd, s.apres);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace plateforme::http::essai
