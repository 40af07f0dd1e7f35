#include "fichiers/disque.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soriel_commun/utf8.hpp"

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

bool remplacer_contenu(const std::string& chemin, std::string_view contenu, mode_t mode, std::string* erreur) {
  auto echec = [erreur](int code) {
    if (erreur) *erreur = std::strerror(code);
    return false;
  };
  if (chemin.empty() || chemin.back() == '/') return echec(EISDIR);
  const auto barre = chemin.rfind('/');
  const std::string dossier = barre == std::string::npos ? "" : chemin.substr(0, barre + 1);
  const std::string base = barre == std::string::npos ? chemin : chemin.substr(barre + 1);
  // Short enough that a name at the file system's limit still leaves room for the temporary one.
  std::string temporaire = dossier + "." + std::string(commun::utf8::debut(base, 32)) + ".XXXXXX";
  const int fd = ::mkostemp(temporaire.data(), O_CLOEXEC);  // 0600 from the start
  if (fd < 0) return echec(errno);
  // On disk before the rename: after a crash the name holds the old content or the new, never an
  // empty file.
  const bool ok = ::fchmod(fd, mode) == 0 && tout_ecrire(fd, contenu) && ::fsync(fd) == 0;
  int code = ok ? 0 : errno;
  const bool ferme = ::close(fd) == 0;
  if (!code && !ferme) code = errno;
  if (!code && std::rename(temporaire.c_str(), chemin.c_str()) == 0) return true;
  if (!code) code = errno;
  ::unlink(temporaire.c_str());
  return echec(code);
}

}  // namespace soriel::fichiers
