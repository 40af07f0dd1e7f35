/*
 * Checks how a received file gets its name on disk, from the raw text of a name to the file
 * finally placed. The pure functions come first: they replace forbidden characters, trim, cut to a
 * length, split off the extension and add a number. The later tests run Reception on a real
 * temporary folder, where ouvrir, ecrire and placer follow one another and the name is only
 * settled in placer. The last test finds the download folder from environment variables, which
 * belong to the whole process and are put back at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fichiers/noms.hpp"
#include "salle/enregistrements.hpp"
#include "fichiers/reception.hpp"
#include "fichiers/telechargements.hpp"

using namespace soriel::fichiers;
namespace fs = std::filesystem;

namespace {

// Counts repetitions, not bytes: "é" 200 times is 200 characters but 400 bytes, a difference the
// length tests depend on.
std::string repeter(std::string_view motif, int fois) {
  std::string s;
  for (int i = 0; i < fois; ++i) s += motif;
  return s;
}

// Owns a fresh temporary directory and deletes it with all its content at the end of the scope. A
// copy would delete the same directory, so each test keeps a single instance.
struct Dossier {
  fs::path chemin;
  Dossier() {
    // mkdtemp writes over the six X in place, so it needs a mutable buffer and not a literal.
    std::string modele = (fs::temp_directory_path() / "noms-XXXXXX").string();
    chemin = ::mkdtemp(modele.data());
  }
  ~Dossier() { fs::remove_all(chemin); }
  std::set<std::string> contenu() const {
    std::set<std::string> noms;
    for (const auto& e : fs::directory_iterator(chemin)) noms.insert(e.path().filename().string());
    return noms;
  }
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Receives `contenu` into `dossier` under `nom`; the saved file name, or "erreur: ...".
std::string recevoir(const fs::path& dossier, std::string_view nom, std::string_view contenu = "x") {
  auto r = Reception::ouvrir(dossier.string());
  if (!r) return "erreur: " + r.erreur();
  (*r)->ecrire(contenu);
  // The content is already written when the name is chosen, so a name conflict is only met here.
  auto place = (*r)->placer(nom);
  if (!place) return "erreur: " + place.erreur();
  return fs::path(*place).filename().string();
}

}  // namespace

TEST(NomsFichiers, RegleTelechargement) {
  // 200 characters in 400 bytes. The expected 150 "é" take 300 bytes, which shows that this limit
  // counts characters.
  const std::string deux_cents = repeter("é", 200);
  const struct {
    std::string entree, attendu;
  } cas[] = {
      {"../secret:a*b?.txt", "_secret_a_b_.txt"},
      {"...", "fichier"},
      {"   ", "fichier"},
      {"", "fichier"},
      {"  .rapport.  ", "rapport"},
      {"\trapport", "_rapport"},  // controls become "_" before the trim
      {"Présence Réunion.csv", "Présence Réunion.csv"},
      {"a/b\\c|d<e>f\"g", "a_b_c_d_e_f_g"},
      {"ligne\nsuivante\u0085.txt", "ligne_suivante_.txt"},
      {"\u3000espace idéographique\u3000", "espace idéographique"},
      {"..", "fichier"},
      {"/etc/passwd", "_etc_passwd"},
      {deux_cents, repeter("é", 150)},
      {repeter("a", 149) + " bc", repeter("a", 149) + " "},  // the cut comes last
      {repeter("b", 200) + ".pdf", repeter("b", 146) + ".pdf"},
      {repeter("c", 100) + "." + repeter("d", 100), repeter("c", 100) + "." + repeter("d", 49)},
  };
  // The length cases all end at 150 characters. A short extension survives the cut: 146 "b" and
  // ".pdf" make 150. A part after the dot that is itself 100 long is cut like the rest: 100 "c",
  // the dot and 49 "d".
  for (const auto& c : cas) EXPECT_EQ(nom_fichier_sur(c.entree), c.attendu) << c.entree;
}

TEST(NomsFichiers, RegleEnregistrementEtRegleLimitee) {
  // This rule gives one "_" per character outside its set, not per byte: in "Réunion été" each
  // two-byte "é" and the space become one "_" each. Dots are kept and an empty name stays empty,
  // so a caller must handle both.
  EXPECT_EQ(nettoyer_nom_enregistrement("Orvel-Soriel-abc-defg-hij-42"), "Orvel-Soriel-abc-defg-hij-42");
  EXPECT_EQ(nettoyer_nom_enregistrement("Réunion été"), "R_union__t_");
  EXPECT_EQ(nettoyer_nom_enregistrement("../x/😀"), ".._x__");
  EXPECT_EQ(nettoyer_nom_enregistrement(""), "");

  // The limited rule keeps spaces and accented letters and puts "-" in place of ":" and "/". Its
  // second argument is the maximum length.
  EXPECT_EQ(nettoyer_nom_fichier_limite("Compte rendu: été/2024", 100), "Compte rendu- été-2024");
  EXPECT_EQ(nettoyer_nom_fichier_limite(repeter("a", 120), 100), repeter("a", 100));
  // Devanagari vowel sign (alphabetic, not a letter category), Roman numeral (Nl), superscript
  // two (No), a letter beyond the basic plane, and an emoji.
  EXPECT_EQ(nettoyer_nom_fichier_limite("कि Ⅻ ² 𐐀 😀_x.y", 100), "कि Ⅻ ² 𐐀 -_x.y");
}

// Leading dots go, an empty remainder gets a default name, and ".mp4" is added unless already
// there. "../x" shows the steps: the slash becomes "_", the two dots fall, and "_x" becomes
// "_x.mp4". The extension is compared with its case, so "a.MP4" gets a second one.
TEST(NomsFichiers, NomDEnregistrementJamaisCache) {
  const std::pair<std::string, std::string> cas[] = {
      {"", "enregistrement.mp4"},         {".", "enregistrement.mp4"},  {"..", "enregistrement.mp4"},
      {".mp4", "enregistrement.mp4"},     {"...x", "x.mp4"},             {"../x", "_x.mp4"},
      {"a.mp4", "a.mp4"},                 {"a.", "a..mp4"},              {"a.MP4", "a.MP4.mp4"},
  };
  for (const auto& [nom, attendu] : cas) EXPECT_EQ(soriel::salle::nom_enregistrement(nom), attendu) << nom;
}

// The last dot starts the extension, except when it is the first character, as in ".profil".
// Number 1 stands for the plain name and adds nothing.
TEST(NomsFichiers, DecoupageEtNumerotation) {
  EXPECT_EQ(nom_numerote(decouper_nom("rapport.final.pdf"), 3), "rapport.final (3).pdf");
  EXPECT_EQ(nom_numerote(decouper_nom("archive.tar.gz"), 2), "archive.tar (2).gz");
  EXPECT_EQ(nom_numerote(decouper_nom("LISEZMOI"), 2), "LISEZMOI (2)");
  EXPECT_EQ(nom_numerote(decouper_nom(".profil"), 2), ".profil (2)");
  EXPECT_EQ(nom_numerote(decouper_nom("a.pdf"), 1), "a.pdf");
}

TEST(NomsFichiers, Plafond255OctetsAuBordDUnCaractere) {
  // 150 four-byte characters: 600 bytes, cut to what fits with the number and the extension.
  const std::string long_nom = nom_fichier_sur(repeter("😀", 200) + ".pdf");
  // At 255 bytes, number 2 leaves 255 - 4 - 4 = 247 bytes for the stem: 61 emojis, 244 bytes, 252
  // in all. Number 999 takes two bytes more and still fits 61, for 254.
  for (unsigned n : {1u, 2u, 999u}) {
    const std::string nom = nom_numerote(decouper_nom(long_nom), n);
    EXPECT_LE(nom.size(), OCTETS_NOM_MAX);
    // Dropping whole four-byte characters wastes at most three bytes; a shorter name would mean
    // that too much was cut.
    EXPECT_GT(nom.size(), OCTETS_NOM_MAX - 4);
    EXPECT_TRUE(nom.ends_with(n == 1 ? "😀.pdf" : " (" + std::to_string(n) + ").pdf")) << nom;
  }
  // An extension too long to leave room for a stem is cut with it.
  const std::string nom = nom_numerote(decouper_nom("a." + repeter("é", 140)), 2);
  EXPECT_LE(nom.size(), OCTETS_NOM_MAX);
  EXPECT_TRUE(nom.starts_with("a.é") && nom.ends_with("é (2)")) << nom;
}

TEST(NomsFichiers, ReceptionNumeroteSansJamaisRemplacer) {
  Dossier d;
  EXPECT_EQ(recevoir(d.chemin, "rapport.pdf", "1"), "rapport.pdf");
  EXPECT_EQ(recevoir(d.chemin, "rapport.pdf", "2"), "rapport (2).pdf");
  EXPECT_EQ(recevoir(d.chemin, "rapport.pdf", "3"), "rapport (3).pdf");
  EXPECT_EQ(lire(d.chemin / "rapport.pdf"), "1");
  EXPECT_EQ(lire(d.chemin / "rapport (3).pdf"), "3");

  // A dangling link and a folder take their names too; nothing is written through the link.
  fs::create_symlink(d.chemin / "ailleurs", d.chemin / "lien.txt");
  fs::create_directory(d.chemin / "dossier.txt");
  EXPECT_EQ(recevoir(d.chemin, "lien.txt"), "lien (2).txt");
  // exists follows links, so this would turn true if the content had been written through
  // "lien.txt".
  EXPECT_FALSE(fs::exists(d.chemin / "ailleurs"));
  EXPECT_EQ(recevoir(d.chemin, "dossier.txt"), "dossier (2).txt");

  // Once " (999)" is taken the download fails and the existing files stay as they were.
  std::ofstream(d.chemin / "plein.txt") << "original";
  // With the plain name, this fills all 999 candidates. Each stream is a temporary, closed at the
  // end of its statement, so the content is on disk before the next check.
  for (int n = 2; n <= 999; ++n) std::ofstream(d.chemin / ("plein (" + std::to_string(n) + ").txt")) << n;
  EXPECT_EQ(recevoir(d.chemin, "plein.txt", "nouveau"),
            "erreur: « plein.txt » et ses copies numérotées jusqu'à « plein (999).txt » existent déjà dans " +
                d.chemin.string());
  EXPECT_EQ(lire(d.chemin / "plein.txt"), "original");
  EXPECT_EQ(lire(d.chemin / "plein (999).txt"), "999");
  // No temporary file is left behind by any of it.
  for (const auto& nom : d.contenu()) EXPECT_FALSE(nom.starts_with(".orvel-soriel-")) << nom;
}

// Sixteen threads compete for one name. Testing for a free name and then taking it in a separate
// step would let two of them choose the same one.
TEST(NomsFichiers, ReceptionsSimultaneesDUnMemeNom) {
  Dossier d;
  std::vector<std::string> noms(16);
  std::vector<std::thread> fils;
  for (std::size_t i = 0; i < noms.size(); ++i)
    fils.emplace_back([&, i] { noms[i] = recevoir(d.chemin, "meme.bin", std::to_string(i)); });
  // All threads must be joined before noms is read; until then each one writes only its own
  // element, which needs no lock.
  for (auto& f : fils) f.join();
  EXPECT_EQ(std::set<std::string>(noms.begin(), noms.end()).size(), noms.size());
  // Distinct names are not enough: the folder must also hold exactly sixteen entries, so no file
  // was lost and no temporary one remains.
  EXPECT_EQ(d.contenu().size(), noms.size());
}

TEST(NomsFichiers, TransfertAbandonneNeLaisseRien) {
  Dossier d;
  {
    // The inner scope destroys the reception without a call to placer, which must delete what was
    // written.
    auto r = Reception::ouvrir(d.chemin.string());
    ASSERT_TRUE(r);
    (*r)->ecrire("la moitié");
  }
  EXPECT_TRUE(d.contenu().empty());
  // A missing folder is an error and is not created.
  EXPECT_FALSE(Reception::ouvrir((d.chemin / "absent").string()));
}

TEST(NomsFichiers, DossierTelechargements) {
  Dossier d;
  // The values are copied into strings because a later setenv may invalidate the pointers that
  // getenv returned.
  const std::string home_avant = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* config_avant = std::getenv("XDG_CONFIG_HOME");
  const std::string config_sauve = config_avant ? config_avant : "";
  ::setenv("HOME", d.chemin.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");

  // Without user-dirs.dirs: $HOME/Downloads, created.
  EXPECT_EQ(dossier_telechargements().valeur(), d.chemin.string() + "/Downloads");
  EXPECT_TRUE(fs::is_directory(d.chemin / "Downloads"));

  fs::create_directories(d.chemin / ".config");
  std::ofstream(d.chemin / ".config/user-dirs.dirs")
      << "# commentaire\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Télé \\\"chargements\\\"\"\n";
  // Comments and other keys are skipped, $HOME is replaced by its value and \" becomes a plain
  // quote.
  EXPECT_EQ(dossier_telechargements().valeur(), d.chemin.string() + "/Télé \"chargements\"");
  ::setenv("XDG_CONFIG_HOME", (d.chemin / "ailleurs").c_str(), 1);
  fs::create_directories(d.chemin / "ailleurs");
  std::ofstream(d.chemin / "ailleurs/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << d.chemin.string() << "/abs\"\n";
  // XDG_CONFIG_HOME now wins over $HOME/.config, whose file still exists, and an absolute path is
  // taken as it stands.
  EXPECT_EQ(dossier_telechargements().valeur(), d.chemin.string() + "/abs");

  ::setenv("HOME", home_avant.c_str(), 1);
  // An unset variable is not the same as an empty one, so it is unset again. The checks above use
  // EXPECT, which does not leave the test on failure, so this restoration is still reached.
  if (config_avant) ::setenv("XDG_CONFIG_HOME", config_sauve.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}
