/*
 * Installs update packages as sibling version folders, with a link choosing the one to run. A
 * package is unpacked into a hidden temporary folder, checked, renamed to its version, and only
 * then does the link move to it, so an interruption before that last step leaves the old version
 * in use. The other functions locate the folder of versions from the running executable, clear out
 * old versions and replace the process with a chosen program. Failures come back as text rather
 * than exceptions in the installation steps.
 */
#include "maj/installation.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "maj/archive.hpp"
#include "maj/version_semantique.hpp"

namespace soriel::maj {

namespace fs = std::filesystem;

namespace {

const std::string IMPOSSIBLE = "installation de la mise à jour impossible : ";

// Two 32-bit values as eight hexadecimal digits each, plus the terminator, fill the 17 characters.
std::string suffixe_aleatoire() {
  std::random_device alea;
  char s[17];
  std::snprintf(s, sizeof s, "%08x%08x", alea(), alea());
  return s;
}

}  // namespace

Resultat<std::string> racine_des_versions(const std::string& executable, std::string_view version) {
  const fs::path exe(executable);
  const fs::path dossier_version = exe.parent_path();
  const fs::path racine = dossier_version.parent_path();
  std::error_code ec;
  // "/r/1.2.0/orvel-soriel" running 1.2.0 gives "/r", provided that "/r/courante" is a link. An
  // error while looking at the link counts as no link.
  const bool range = exe.filename() == EXECUTABLE && dossier_version.filename() == version &&
                     fs::is_symlink(racine / LIEN_COURANT, ec);
  if (!range)
    return Erreur{IMPOSSIBLE + "le programme ne tourne pas depuis un dossier de versions (" + executable + ")"};
  return racine.string();
}

Resultat<std::string> racine_courante(std::string_view version) {
  std::error_code ec;
  // The kernel gives the resolved path, so a program started through the link still shows its real
  // version folder, which the check on the folder's name needs.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Erreur{IMPOSSIBLE + "programme introuvable (" + ec.message() + ")"};
  return racine_des_versions(exe.string(), version);
}

Resultat<std::string> installer_paquet(const std::string& racine, std::string_view version, std::string_view paquet) {
  // The version becomes a folder name: a slash would place it elsewhere, and a leading dot would
  // clash with the hidden temporary names and with ".." itself.
  if (version.empty() || version.find('/') != std::string_view::npos || version.starts_with('.'))
    return Erreur{IMPOSSIBLE + "version « " + std::string(version) + " » invalide"};
  // Made beside the destination so that the later rename stays within one file system. mkdtemp
  // writes the final name over the Xs in place, and the leading dot keeps
  // retirer_anciennes_versions from taking it for a version.
  std::string temporaire = racine + "/." + std::string(version) + ".XXXXXX";
  if (!::mkdtemp(temporaire.data())) return Erreur{IMPOSSIBLE + std::strerror(errno)};
  std::error_code ec;
  // Failures between mkdtemp and the rename leave through here. The text is built before the call,
  // so neither errno nor `ec` is overwritten by the removal before being read.
  auto abandonner = [&](std::string texte) -> Resultat<std::string> {
    fs::remove_all(temporaire, ec);
    return Erreur{std::move(texte)};
  };

  if (auto refus = extraire_tar_gz(paquet, temporaire)) return abandonner(*refus);
  struct stat st{};
  const std::string programme = temporaire + "/" + std::string(EXECUTABLE);
  // lstat does not follow links, so a link bearing the program's name is refused like a missing
  // file.
  if (::lstat(programme.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return abandonner("paquet de mise à jour refusé : il ne contient pas le programme « " + std::string(EXECUTABLE) +
                      " »");
  ::chmod(temporaire.c_str(), 0755);
  // Written out before it becomes the version the link names.
  if (const int d = ::open(temporaire.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::syncfs(d);
    ::close(d);
  }

  // A folder of this version left by an earlier attempt is not the running one (only newer
  // versions are installed): it is replaced.
  const std::string destination = racine + "/" + std::string(version);
  // A missing folder is no error for remove_all. One that exists must go first, since rename does
  // not replace a folder that has contents.
  fs::remove_all(destination, ec);
  if (ec) return abandonner(IMPOSSIBLE + ec.message());
  if (std::rename(temporaire.c_str(), destination.c_str()) != 0) return abandonner(IMPOSSIBLE + std::strerror(errno));

  // The link is switched by renaming a new link over it: it names the old version or the new,
  // never nothing.
  const std::string lien_neuf = racine + "/." + std::string(LIEN_COURANT) + "." + suffixe_aleatoire();
  // The target is the bare version name, resolved relative to the link's own folder. A failure
  // from here on leaves the complete new version folder in place, with the current link unchanged.
  if (::symlink(std::string(version).c_str(), lien_neuf.c_str()) != 0)
    return Erreur{IMPOSSIBLE + std::strerror(errno)};
  if (std::rename(lien_neuf.c_str(), (racine + "/" + std::string(LIEN_COURANT)).c_str()) != 0) {
    // The text is taken before unlink, which may change errno.
    const std::string texte = IMPOSSIBLE + std::strerror(errno);
    ::unlink(lien_neuf.c_str());
    return Erreur{texte};
  }
  // The path goes through the link rather than the version folder, so it follows any later switch.
  return racine + "/" + std::string(LIEN_COURANT) + "/" + std::string(EXECUTABLE);
}

std::string programme_de_lancement(const std::string& executable, std::string_view version) {
  auto racine = racine_des_versions(executable, version);
  if (!racine) return executable;
  return *racine + "/" + std::string(LIEN_COURANT) + "/" + std::string(EXECUTABLE);
}

std::vector<std::string> retirer_anciennes_versions(const std::string& racine, const std::vector<std::string>& garder,
                                                    std::vector<std::string>* erreurs) {
  std::vector<std::string> retires;
  std::error_code ec;
  // A failed increment sets `ec` and ends the loop; the error is reported after it, and the names
  // already removed are still returned.
  for (fs::directory_iterator it(racine, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nom = it->path().filename().string();
    // Errors about a single entry have their own codes: the loop stops on `ec`, and one stubborn
    // folder must not end the cleaning.
    std::error_code ec_type;
    // A link (the current one among them) is never a version folder of its own.
    if (!it->is_directory(ec_type) || it->is_symlink(ec_type) || nom.starts_with('.') || !lire_version(nom)) continue;
    if (std::find(garder.begin(), garder.end(), nom) != garder.end()) continue;
    std::error_code ec_retrait;
    fs::remove_all(it->path(), ec_retrait);
    if (ec_retrait) {
      if (erreurs) erreurs->push_back(nom + " : " + ec_retrait.message());
    } else {
      retires.push_back(nom);
    }
  }
  if (ec && erreurs) erreurs->push_back(racine + " : " + ec.message());
  // Directory order is arbitrary, so the names are sorted as text: "1.10.0" comes before "1.9.0".
  std::sort(retires.begin(), retires.end());
  return retires;
}

std::vector<std::string> arguments_du_processus() {
  // Each argument ends with a null byte, so empty ones are kept. An unreadable file gives an empty
  // list, which remplacer_processus accepts.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string a;
  while (std::getline(f, a, '\0')) arguments.push_back(a);
  return arguments;
}

std::string remplacer_processus(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // These pointers borrow from `arguments`, which must stay untouched until execv; the cast only
  // suits its signature, as it does not modify the strings.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // Programs expect an argv[0], so an empty list gets the executable's path.
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return "redémarrage impossible : " + std::string(std::strerror(errno));
}

}  // namespace soriel::maj
