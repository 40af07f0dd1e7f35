/*
 * Checks the desktop side of the client: which links may be opened, the unread badge, file names
 * and saving, start with the session, and the full list of registered commands with their modes.
 * Pure functions are checked with tables. What touches the disk runs in a fixture that points HOME
 * and XDG_CONFIG_HOME at a temporary folder. Commands are called by name through Programme, and
 * their answer comes back as JSON text or as text starting with "erreur: ".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "application.hpp"
#include "bureau/commandes_bureau.hpp"
#include "faux_programme.hpp"

using namespace soriel;
using namespace soriel::bureau;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison fails with a message
// instead of an exception.
std::string lire(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Counts repetitions, not bytes: "é" repeated 1017 times is 2034 bytes in UTF-8.
std::string repeter(std::string_view motif, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += motif;
  return r;
}

// A private home: Downloads and autostart land in it.
class Maison : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char modele[] = "/tmp/essai-commandes-bureau-XXXXXX";
    racine = ::mkdtemp(modele);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* ancien = std::getenv(v)) anciens.emplace_back(v, ancien);
    ::setenv("HOME", racine.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (racine / ".config").c_str(), 1);
  }
  // XDG_CONFIG_HOME is often unset, and then has no saved value to put back; it is removed first
  // so that it does not keep pointing into the deleted folder.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& [v, ancien] : anciens) ::setenv(v.c_str(), ancien.c_str(), 1);
    fs::remove_all(racine);
  }
  fs::path racine;
  // Name and earlier value of the variables that were set before the test.
  std::vector<std::pair<std::string, std::string>> anciens;
};

// The registered commands of a program that has no window (as before the shell's set-up).
struct Programme : faux::Programme<> {
  Programme() : faux::Programme<>(1, 2) { enregistrer_commandes(app, registre); }
};

}  // namespace

TEST(OuvrirLien, SeulesLesAdressesWebEtCourrielSansBlanc) {
  const std::string base = "https://x.org/";
  struct Cas {
    std::string url;
    bool ouvrable;
  };
  const std::vector<Cas> cas = {
      {"https://exemple.org/a?b=1#c", true},
      {"http://exemple.org", true},
      {"mailto:", true},
      {"mailto:ana@exemple.org?subject=Bonjour%20%C3%A9", true},
      {base + std::string(2048 - base.size(), 'a'), true},
      {base + std::string(2049 - base.size(), 'a'), false},
      {base + repeter("é", 1017), true},   // 2048 bytes: the limit counts bytes, not characters
      {base + repeter("é", 1018), false},  // 2050 bytes
      {"HTTPS://x.org", false},
      {"Https://x.org", false},
      {"ftp://x.org", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"mailto", false},
      {"", false},
      {"https://a b", false},
      {"https://a\tb", false},
      {"https://a\nb", false},
      {"https://a\"b", false},
      {"https://a\x7f" "b", false},
      {"https://a\u0085b", false},
      {"https://a\u00a0b", false},
      {"https://a\u1680b", false},
      {"https://a\u2000b", false},
      {"https://a\u200ab", false},
      {"https://a\u2028b", false},
      {"https://a\u202fb", false},
      {"https://a\u205fb", false},
      {"https://a\u3000b", false},
      {"https://a\u200bb", true},  // zero-width space is not white space
      {"https://exemple.org/é'<>`{}|^", true},
  };
  for (const auto& c : cas) EXPECT_EQ(adresse_ouvrable(c.url), c.ouvrable) << c.url << " (" << c.url.size() << " octets)";
}

TEST(Badge, InfobulleEtImages) {
  // Zero shows the bare name, one takes the singular, and the largest 32-bit count must print as
  // unsigned.
  EXPECT_EQ(infobulle_barre(0), "Orvel Soriel");
  EXPECT_EQ(infobulle_barre(1), "Orvel Soriel — 1 non lu");
  EXPECT_EQ(infobulle_barre(12), "Orvel Soriel — 12 non lus");
  EXPECT_EQ(infobulle_barre(4294967295u), "Orvel Soriel — 4294967295 non lus");

  // Four bytes a pixel: 32 × 32 × 4 = 4096 and 64 × 64 × 4 = 16384.
  const std::vector<std::uint8_t> c32(4096, 7), c64(16384, 9);
  const auto image = image_badge(1, c32, 32u);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->height, 32);
  EXPECT_EQ(image->rgba, c32);
  EXPECT_TRUE(image_badge(3, c64, 64u));
  // The side is not limited to usual icon sizes; what counts is that the bytes match it, here 1 ×
  // 1 × 4 = 4.
  EXPECT_TRUE(image_badge(1, std::vector<std::uint8_t>(4, 0), 1u));

  EXPECT_FALSE(image_badge(0, c32, 32u));  // nothing unread: no badge, whatever is passed
  // The length must match exactly: one byte short is refused, and so are 4096 bytes announced with
  // side 64, which needs 16384.
  EXPECT_FALSE(image_badge(3, std::vector<std::uint8_t>(4095, 0), 32u));
  EXPECT_FALSE(image_badge(3, c32, 64u));
  EXPECT_FALSE(image_badge(3, c32, std::nullopt));
  EXPECT_FALSE(image_badge(3, std::nullopt, 32u));
  // Zero bytes do match 4 × 0², so an empty picture needs a refusal of its own.
  EXPECT_FALSE(image_badge(3, std::vector<std::uint8_t>{}, 0u));
  EXPECT_FALSE(image_badge(3, c32, 4294967295u));  // 4 × side² must not wrap round
}

TEST(NomEnregistrement, Table) {
  const std::string cent_vingt = repeter("abcdefghij", 12);
  struct Cas {
    std::string nom;
    std::string attendu;
  };
  // The steps run in this order: unwanted characters become "-", the name is cut to 100
  // characters, then blanks at the ends and leading dots go, and an empty result becomes
  // "fichier". "../../a.txt" first turns into "..-..-a.txt", then loses its two leading dots and
  // gives "-..-a.txt". The s suffix on the entry with \0 keeps the text after the zero byte.
  const std::vector<Cas> cas = {
      {"compte-rendu.md", "compte-rendu.md"},
      {"../../a.txt", "-..-a.txt"},
      {"...", "fichier"},
      {"   ", "fichier"},
      {"", "fichier"},
      {" .bashrc ", "bashrc"},
      {" \u00a0.bashrc", "-.bashrc"},  // the cleaning comes first: a no-break space is no letter
      {"Compte rendu: été/2024", "Compte rendu- été-2024"},
      {"notes.", "notes."},  // trailing dots stay
      {cent_vingt, cent_vingt.substr(0, 100)},
      {repeter(" ", 99) + "ab", "a"},  // the cut comes before trimming
      {"a\\b\0c"s, "a-b-c"},
      // Letters and digits of every script; a vowel sign is alphabetic, a virama is not.
      {"Ελληνικά ١٢٣ क्षि.txt", "Ελληνικά ١٢٣ क-षि.txt"},
  };
  for (const auto& c : cas) EXPECT_EQ(nom_enregistrement(c.nom), c.attendu) << c.nom;

  // 100 characters of three bytes each are over the file system's 255 bytes: the name is cut at
  // a character boundary and keeps its extension.
  const std::string long_nom = nom_enregistrement(repeter("漢", 96) + ".txt");
  // 96 × 3 + 4 = 292 bytes is too long. The extension takes 4 of the 255, and the 251 left hold 83
  // whole characters (249 bytes), so the result is 253 bytes.
  EXPECT_LE(long_nom.size(), 255u);
  EXPECT_EQ(long_nom, repeter("漢", 83) + ".txt");
}

TEST_F(Maison, EnregistrerFichierDansTelechargements) {
  const fs::path telechargements = racine / "Downloads";
  // No user-dirs.dirs exists yet, so the folder falls back to Downloads in the home, and saving
  // has to create it.
  auto chemin = enregistrer_fichier("../../a.txt", "premier");
  ASSERT_TRUE(chemin) << chemin.erreur();
  EXPECT_EQ(*chemin, (telechargements / "-..-a.txt").string());
  EXPECT_EQ(lire(*chemin), "premier");

  // Saving again under the same name never replaces the first file: the next numbered name, and
  // no temporary file left behind.
  chemin = enregistrer_fichier("../../a.txt", "second é\n");
  ASSERT_TRUE(chemin);
  EXPECT_EQ(*chemin, (telechargements / "-..-a (2).txt").string());
  EXPECT_EQ(lire(*chemin), "second é\n");
  EXPECT_EQ(lire(telechargements / "-..-a.txt"), "premier");
  EXPECT_EQ(std::distance(fs::directory_iterator(telechargements), fs::directory_iterator()), 2);
  struct stat s {};
  ASSERT_EQ(::stat(chemin->c_str(), &s), 0);
  // The mask can only be read by setting it, so it is put back at once. The saved file must have
  // the rights of an ordinary new file, for example 0644 under a mask of 022, and not the 0600
  // that mkstemp gives.
  const mode_t masque = ::umask(0);
  ::umask(masque);
  EXPECT_EQ(s.st_mode & 0777, 0666 & ~masque);

  // The XDG download folder when the user has one, made when missing.
  fs::create_directories(racine / ".config");
  // The temporary stream closes at the end of the statement, so the setting is on disk before the
  // next call. The folder is looked up anew at each save, so it takes effect within the same
  // process.
  std::ofstream(racine / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  chemin = enregistrer_fichier("...", "x");
  ASSERT_TRUE(chemin);
  EXPECT_EQ(*chemin, (racine / "Téléchargements" / "fichier").string());

  // A folder that cannot be made or written: the system's text, nothing written.
  std::ofstream(racine / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/bloque/dl\"\n";
  // A plain file stands where a parent folder is needed, so creating "bloque/dl" fails even for
  // root, which removed write rights would not ensure.
  std::ofstream(racine / "bloque") << "un fichier";
  chemin = enregistrer_fichier("a.txt", "x");
  ASSERT_FALSE(chemin);
  EXPECT_FALSE(chemin.erreur().empty());
}

TEST_F(Maison, CommandesSansFenetre) {
  // Built inside the test body, after SetUp, so the program already sees the private home.
  Programme p;
  EXPECT_EQ(p.appeler("fenetre_active"), "false");
  // Without a window, showing it still answers null, whereas setting the badge below is an error.
  EXPECT_EQ(p.appeler("montrer_fenetre"), "null");
  EXPECT_EQ(p.appeler("regler_badge", {{"nombre", 1}, {"pastille", nullptr}, {"taillePastille", nullptr},
                                       {"icone", nullptr}, {"tailleIcone", nullptr}}),
            "erreur: fenêtre absente");
  EXPECT_EQ(p.appeler("lien_initial"), "null");
  p.bureau.lien_initial = "orvelsoriel://abc-defg-hjk";
  EXPECT_EQ(p.appeler("lien_initial"), R"("orvelsoriel://abc-defg-hjk")");

  EXPECT_FALSE(p.bureau.reduire.load());
  EXPECT_EQ(p.appeler("regler_fermeture", {{"reduire", true}}), "null");
  EXPECT_TRUE(p.bureau.reduire.load());
  EXPECT_EQ(p.appeler("regler_fermeture", {{"reduire", false}}), "null");
  EXPECT_FALSE(p.bureau.reduire.load());

  // A refused address, so running the test opens nothing on the desktop.
  EXPECT_EQ(p.appeler("ouvrir_lien", {{"url", "HTTPS://x.org"}}), "erreur: adresse refusée");
  // 256 is no byte. The refusal must name the argument, which shows that decoding comes before the
  // check for a window.
  const auto badge_mal_forme = p.appeler("regler_badge", {{"nombre", 1}, {"pastille", {1, 256}}});
  EXPECT_NE(badge_mal_forme.find("« pastille »"), std::string::npos) << badge_mal_forme;

  // The idle time depends on the machine running the test, so null and an unsigned number both
  // pass.
  const auto inactivite = p.appeler("inactivite_s");
  const auto valeur = pont::Json::parse(inactivite);
  EXPECT_TRUE(valeur.is_null() || valeur.is_number_unsigned()) << inactivite;

  const auto chemin = p.appeler("enregistrer_fichier", {{"nom", "note.md"}, {"contenu", "# Titre"}});
  EXPECT_EQ(chemin, pont::Json((racine / "Downloads/note.md").string()).dump());
  EXPECT_EQ(lire(racine / "Downloads/note.md"), "# Titre");
}

TEST_F(Maison, DemarrageAvecLaSession) {
  Programme p;
  const fs::path entree = racine / ".config/autostart/com.orvel-zoror.soriel.desktop";
  EXPECT_EQ(p.appeler("demarrage_auto"), "false");
  // The command answers the state reached, not null, so the caller can show what is really in
  // force.
  EXPECT_EQ(p.appeler("regler_demarrage_auto", {{"actif", true}}), "true");
  EXPECT_EQ(p.appeler("demarrage_auto"), "true");
  const std::string texte = lire(entree);
  // The entry must start the running executable itself, with its path in quotes so that a space in
  // it does not split the command.
  EXPECT_NE(texte.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" \"--reduit\"\n"), std::string::npos)
      << texte;
  EXPECT_NE(texte.find("Name=Orvel Soriel\n"), std::string::npos) << texte;
  EXPECT_EQ(p.appeler("regler_demarrage_auto", {{"actif", false}}), "false");
  EXPECT_FALSE(fs::exists(entree));
  // Switching off what is already off is no error.
  EXPECT_EQ(p.appeler("regler_demarrage_auto", {{"actif", false}}), "false");
  // rfind with position 0 tests only the start of the text.
  EXPECT_EQ(p.appeler("regler_demarrage_auto", {{"actif", "oui"}}).rfind("erreur: argument « actif »", 0), 0u);
}

TEST(Registre, ChaqueCommandeEnregistreeTourneCommeConvenu) {
  using enum pont::Registre::Mode;
  const std::map<std::string, pont::Registre::Mode> convenu = {
      {"appel_api", async}, {"config_initiale", sync}, {"demarrage_auto", sync}, {"regler_demarrage_auto", sync},
      {"fenetre_active", sync}, {"montrer_fenetre", sync}, {"inactivite_s", sync}, {"lien_initial", sync},
      {"notifier", sync}, {"ouvrir_lien", sync}, {"regler_badge", sync}, {"regler_fermeture", sync},
      {"enregistrer_fichier", sync}, {"rejoindre", async}, {"quitter", async}, {"basculer_micro", async},
      {"basculer_camera", async}, {"lever_main", async}, {"reagir", async}, {"peripheriques", sync},
      {"changer_peripheriques", async}, {"regler_audio", async}, {"apercu_camera", sync}, {"sources_ecran", sync},
      {"partager_ecran", async}, {"telecharger_fichier", async}, {"lire_fichier", async},
      {"televerser_fichier", async}, {"telecharger_enregistrement", async}, {"etat_maj", sync},
      {"verifier_maj", async}, {"installer_maj", sync}, {"noter_test", sync},
      // Decoding a picture never holds the window.
      {"regler_fond", async},
      // The keyring may ask the user to unlock it.
      {"lire_session", async}, {"ecrire_session", async},
  };
  Programme p;
  // The two loops compare both ways: here each registered command must be in the table with the
  // same mode, and below each one in the table must be registered. Adding, removing or switching a
  // command therefore means changing the table too.
  for (const auto& nom : p.registre.noms()) {
    const auto it = convenu.find(nom);
    // Stops the test before it->second would read past the end of the map.
    ASSERT_NE(it, convenu.end()) << "commande inconnue enregistrée : " << nom;
    EXPECT_EQ(p.registre.mode(nom), it->second) << nom;
  }
  for (const auto& [nom, mode] : convenu) EXPECT_TRUE(p.registre.mode(nom)) << "commande absente : " << nom;
  EXPECT_FALSE(p.registre.mode("Quitter"));
}
