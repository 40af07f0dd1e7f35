#pragma once
// Helpers of the update tests: temporary folders, hand-made archives, minisign keys and signatures.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace essai_maj {

namespace fs = std::filesystem;

struct Dossier {
  fs::path chemin;
  Dossier() {
    std::string modele = (fs::temp_directory_path() / "maj-XXXXXX").string();
    chemin = ::mkdtemp(modele.data());
  }
  ~Dossier() { fs::remove_all(chemin); }
};

inline std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void ecrire(const fs::path& p, std::string_view contenu) {
  std::ofstream(p, std::ios::binary) << contenu;
}

struct Entree {
  std::string chemin;
  char sorte = 'f';  // f file, d folder, l link, h hard link, c character device, p fifo
  std::string contenu;  // file content, or link target
  int mode = 0644;
};

// A .tar.gz made entry by entry, whatever the entries say.
inline std::string tar_gz(const std::vector<Entree>& entrees) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> tampon(1 << 20);
  std::size_t taille = 0;
  archive_write_open_memory(a, tampon.data(), tampon.size(), &taille);
  for (const auto& e : entrees) {
    archive_entry* x = archive_entry_new();
    archive_entry_set_pathname(x, e.chemin.c_str());
    archive_entry_set_perm(x, e.mode);
    switch (e.sorte) {
      case 'd': archive_entry_set_filetype(x, AE_IFDIR); break;
      case 'l': archive_entry_set_filetype(x, AE_IFLNK); archive_entry_set_symlink(x, e.contenu.c_str()); break;
      case 'h': archive_entry_set_filetype(x, AE_IFREG); archive_entry_set_hardlink(x, e.contenu.c_str()); break;
      case 'c': archive_entry_set_filetype(x, AE_IFCHR); archive_entry_set_rdev(x, 0x0103); break;
      case 'p': archive_entry_set_filetype(x, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(x, AE_IFREG);
        archive_entry_set_size(x, static_cast<la_int64_t>(e.contenu.size()));
    }
    archive_write_header(a, x);
    if (e.sorte == 'f') archive_write_data(a, e.contenu.data(), e.contenu.size());
    archive_entry_free(x);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(tampon.data(), taille);
}

inline int commande(const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()); }

// A password-less minisign key pair in `dossier`: cle.pub, cle.key.
struct Cle {
  fs::path pub, secrete;
  explicit Cle(const fs::path& dossier, const std::string& nom = "cle") : pub(dossier / (nom + ".pub")), secrete(dossier / (nom + ".key")) {
    if (commande("minisign -G -W -f -p '" + pub.string() + "' -s '" + secrete.string() + "'") != 0)
      throw std::runtime_error("minisign -G a échoué");
  }
  std::string texte_pub() const { return lire(pub); }
  // The signature file's text for `donnees`; `ancienne` for a legacy (not prehashed) signature.
  std::string signer(const fs::path& dossier, std::string_view donnees, const std::string& commentaire,
                     bool ancienne = false) const {
    const fs::path f = dossier / "a-signer";
    ecrire(f, donnees);
    const std::string c = "minisign -S " + std::string(ancienne ? "-l " : "") + "-s '" + secrete.string() + "' -m '" +
                          f.string() + "' -x '" + f.string() + ".sig' -t '" + commentaire + "'";
    if (commande(c) != 0) throw std::runtime_error("minisign -S a échoué");
    return lire(f.string() + ".sig");
  }
};

}  // namespace essai_maj
