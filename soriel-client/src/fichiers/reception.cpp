/*
 * Writes incoming bytes to a uniquely named temporary file, then gives it its final name without
 * replacing anything. The order is ouvrir, any number of ecrire, then placer, which closes the
 * file before naming it. Until placer succeeds the object owns the temporary file, and its
 * destructor deletes it.
 */
#include "fichiers/reception.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace soriel::fichiers {

namespace {

std::string texte_systeme(int code) { return std::strerror(code); }

// Gives `temporaire` the name `cible` unless an entry already has it: EEXIST then. Where the file
// system cannot rename without replacing, the name is first reserved by exclusive creation.
int renommer_sans_remplacer(const std::string& temporaire, const std::string& cible) {
  if (::renameat2(AT_FDCWD, temporaire.c_str(), AT_FDCWD, cible.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these codes mean that the operation is unsupported. Others, EEXIST included, are the
  // answer itself.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  const int reserve = ::open(cible.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (reserve < 0) return errno;
  ::close(reserve);
  // This rename replaces only the empty file reserved just above.
  if (std::rename(temporaire.c_str(), cible.c_str()) == 0) return 0;
  // Saved first, because unlink may overwrite errno.
  const int code = errno;
  ::unlink(cible.c_str());
  return code;
}

}  // namespace

Resultat<std::unique_ptr<Reception>> Reception::ouvrir(const std::string& dossier) {
  std::random_device alea;
  // Only a name collision is tried again; another error, such as a missing folder, would not
  // change with a new name.
  for (int essai = 0; essai < 16; ++essai) {
    // Two groups of eight hexadecimal digits and the final zero.
    char suffixe[17];
    std::snprintf(suffixe, sizeof suffixe, "%08x%08x", alea(), alea());
    std::string temporaire = dossier + "/.orvel-soriel-" + suffixe + ".part";
    // Created with the usual mode (after the umask), as the finished file keeps it.
    const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<Reception>(new Reception(dossier, std::move(temporaire), fd));
    if (errno != EEXIST) return Erreur{texte_systeme(errno)};
  }
  return Erreur{texte_systeme(EEXIST)};
}

// Covers an abandoned transfer: the descriptor may still be open, and the temporary file goes
// unless it was placed.
Reception::~Reception() {
  if (fd_ >= 0) ::close(fd_);
  if (!place_) ::unlink(temporaire_.c_str());
}

bool Reception::ecrire(std::string_view morceau) {
  while (!morceau.empty()) {
    const ssize_t n = ::write(fd_, morceau.data(), morceau.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      erreur_ = texte_systeme(errno);
      return false;
    }
    // A write may take only part of the data; the loop continues with the rest.
    morceau.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Reception::fermer() {
  const int fd = fd_;
  // Cleared before the result is known: a descriptor is not closed twice, even after a failed
  // close.
  fd_ = -1;
  if (::close(fd) != 0) {
    erreur_ = texte_systeme(errno);
    return false;
  }
  return true;
}

Resultat<std::string> Reception::placer(std::string_view nom) {
  // Closing can reveal a late write error, and the file must not get its name then.
  if (fd_ >= 0 && !fermer()) return Erreur{erreur_};
  const NomDecoupe decoupe = decouper_nom(nom);
  for (unsigned numero = 1; numero <= 999; ++numero) {
    std::string chemin = dossier_ + "/" + nom_numerote(decoupe, numero);
    const int code = renommer_sans_remplacer(temporaire_, chemin);
    if (code == 0) {
      place_ = true;
      return chemin;
    }
    // A taken name leads to the next number: "a.pdf", then "a (2).pdf". Any other error ends the
    // search.
    if (code != EEXIST) return Erreur{texte_systeme(code)};
  }
  return Erreur{"« " + nom_numerote(decoupe, 1) + " » et ses copies numérotées jusqu'à « " +
                nom_numerote(decoupe, 999) + " » existent déjà dans " + dossier_};
}

}  // namespace soriel::fichiers
