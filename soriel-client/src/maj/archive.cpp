/*
 * Unpacks a gzip-compressed tar held in memory, entry by entry, below one open folder. Each
 * entry's path is split into components, which turns away absolute and climbing names, and its
 * parent is then reached by openat one component at a time, with missing folders made on the way.
 * Link targets are judged from their text and depth alone, which holds because that walk passes
 * through no link. The first error text ends the extraction; an empty optional means the end of
 * the archive was reached.
 */
#include "maj/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace soriel::maj {

namespace {

const std::string REFUS = "paquet de mise à jour refusé : ";

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // The source is left at -1 so that its destructor does not close the descriptor now held here.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands the old descriptor to the source, whose destructor closes it: in the parent
  // walk, `suivant` closes the previous folder at the end of each turn.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
};

// The components of a path inside the tree; none when it is absolute or climbs out with "..".
std::optional<std::vector<std::string>> composants(std::string_view chemin) {
  if (chemin.starts_with('/')) return std::nullopt;
  std::vector<std::string> sortie;
  while (!chemin.empty()) {
    const auto barre = chemin.find('/');
    const std::string_view c = chemin.substr(0, barre);
    // "./a//b/" gives {a, b}, while "a/../b" is refused even though it would end inside the tree.
    if (c == "..") return std::nullopt;
    if (!c.empty() && c != ".") sortie.emplace_back(c);
    if (barre == std::string_view::npos) break;
    chemin.remove_prefix(barre + 1);
  }
  return sortie;
}

// Whether a link in a folder `profondeur_parent` levels below the top, pointing to `cible`, stays
// inside the tree. ".." may only lead the target: it then climbs real folders (paths are walked
// without following links), and what follows only descends, each link on the way being itself
// held inside the tree.
bool cible_interieure(std::size_t profondeur_parent, std::string_view cible) {
  if (cible.empty() || cible.starts_with('/')) return false;
  std::size_t montees = 0;
  bool descente = false;
  while (!cible.empty()) {
    const auto barre = cible.find('/');
    const std::string_view c = cible.substr(0, barre);
    if (c == "..") {
      // From a parent two levels down, "../../x" passes and "../../../x" does not. "x/../y" is
      // refused too: x may itself be a link, and ".." would then climb from wherever it leads.
      if (descente || ++montees > profondeur_parent) return false;
    } else if (!c.empty() && c != ".") {
      descente = true;
    }
    if (barre == std::string_view::npos) break;
    cible.remove_prefix(barre + 1);
  }
  return true;
}

// libarchive may have no text for its error (a bare gzip stream with no member, say).
std::string illisible(archive* a) {
  const char* texte = archive_error_string(a);
  return REFUS + "archive illisible (" + (texte ? texte : "format inconnu") + ")";
}

// Reads errno, so it must be called right after the system call that failed.
std::string systeme(const std::string& chemin) { return REFUS + "« " + chemin + " » : " + std::strerror(errno); }

}  // namespace

std::optional<std::string> extraire_tar_gz(std::string_view donnees, const std::string& dossier) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), donnees.data(), donnees.size()) != ARCHIVE_OK)
    return illisible(a.get());
  Fd racine(::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (racine.fd < 0) return systeme(dossier);

  std::vector<char> tampon(64 * 1024);
  archive_entry* entree = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entree);
    if (r == ARCHIVE_EOF) break;
    // Warnings count as failures here: only ARCHIVE_OK lets an entry through.
    if (r != ARCHIVE_OK) return illisible(a.get());
    const std::string chemin = archive_entry_pathname(entree) ? archive_entry_pathname(entree) : "";
    const auto parties = composants(chemin);
    if (!parties) return REFUS + "chemin hors de l'arborescence « " + chemin + " »";
    if (archive_entry_hardlink(entree)) return REFUS + "lien physique « " + chemin + " »";
    const auto type = archive_entry_filetype(entree);
    if (parties->empty()) {
      if (type == AE_IFDIR) continue;  // the tree's own "./"
      return REFUS + "entrée sans nom";
    }

    // Walks to the parent folder without ever following a link.
    Fd parent(::dup(racine.fd));
    for (std::size_t i = 0; i + 1 < parties->size(); ++i) {
      const char* nom = (*parties)[i].c_str();
      // An archive may list a file before its folder, so missing parents are made here. EEXIST
      // says nothing about what stands there; the openat below settles that.
      if (::mkdirat(parent.fd, nom, 0755) != 0 && errno != EEXIST) return systeme(chemin);
      // O_NOFOLLOW with O_DIRECTORY fails on a link or a plain file, so a link made by an earlier
      // entry cannot redirect a later one.
      Fd suivant(::openat(parent.fd, nom, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (suivant.fd < 0) return REFUS + "chemin passant par un lien « " + chemin + " »";
      parent = std::move(suivant);
    }
    const char* nom = parties->back().c_str();
    // The mask also drops write access for group and others: 04775 becomes 0755, and 0666 becomes
    // 0644.
    const mode_t mode = archive_entry_perm(entree) & 0755;

    if (type == AE_IFDIR) {
      // The owner keeps full access, or later entries could not be created inside a folder
      // archived as read-only.
      if (::mkdirat(parent.fd, nom, mode | 0700) != 0) {
        struct stat st{};
        // The folder may already exist, made as a parent by an earlier entry or listed twice; it
        // then takes this entry's mode. Anything else of that name, a link included, is an error.
        if (errno != EEXIST || ::fstatat(parent.fd, nom, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
          return systeme(chemin);
        ::fchmodat(parent.fd, nom, mode | 0700, 0);
      }
    } else if (type == AE_IFLNK) {
      const char* cible = archive_entry_symlink(entree);
      // size() - 1 is the depth of the link's own folder: 2 for "a/b/lien", whose target may
      // therefore climb twice at most.
      if (!cible || !cible_interieure(parties->size() - 1, cible))
        return REFUS + "lien sortant de l'arborescence « " + chemin + " -> " + (cible ? cible : "") + " »";
      if (::symlinkat(cible, parent.fd, nom) != 0) return systeme(chemin);
    } else if (type == AE_IFREG) {
      // O_EXCL makes a second entry of the same name fail instead of writing over, or through,
      // what is already there.
      Fd fichier(::openat(parent.fd, nom, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600));
      if (fichier.fd < 0) return systeme(chemin);
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), tampon.data(), tampon.size());
        if (n == 0) break;
        if (n < 0) return illisible(a.get());
        for (la_ssize_t ecrit = 0; ecrit < n;) {
          // write may take fewer bytes than asked, so the loop resumes at `ecrit` until the block
          // is finished.
          const ssize_t k = ::write(fichier.fd, tampon.data() + ecrit, static_cast<std::size_t>(n - ecrit));
          if (k < 0) {
            if (errno == EINTR) continue;
            return systeme(chemin);
          }
          ecrit += k;
        }
      }
      ::fchmod(fichier.fd, mode | 0600);
    } else {
      return REFUS + "type d'entrée non pris en charge « " + chemin + " »";
    }
  }
  return std::nullopt;
}

}  // namespace soriel::maj
