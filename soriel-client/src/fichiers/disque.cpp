#include "fichiers/disque.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace soriel::fichiers {

namespace {

bool tout_ecrire(int fd, std::string_view contenu) {
  while (!contenu.empty()) {
    const ssize_t n = ::write(fd, contenu.data(), contenu.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contenu.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool remplacer_contenu(const std::string& chemin, std::string_view contenu, mode_t mode) {
  if (chemin.empty() || chemin.back() == '/') return false;
  const auto barre = chemin.rfind('/');
  const std::string dossier = barre == std::string::npos ? "" : chemin.substr(0, barre + 1);
  const std::string base = barre == std::string::npos ? chemin : chemin.substr(barre + 1);
  std::string temporaire = dossier + "." + base + ".XXXXXX";
  const int fd = ::mkostemp(temporaire.data(), O_CLOEXEC);  // 0600 from the start
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, mode) == 0 && tout_ecrire(fd, contenu);
  const bool ferme = ::close(fd) == 0;
  if (ok && ferme && std::rename(temporaire.c_str(), chemin.c_str()) == 0) return true;
  ::unlink(temporaire.c_str());
  return false;
}

}  // namespace soriel::fichiers
