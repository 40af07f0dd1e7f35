/*
 * Runs the transfer commands through the real dispatcher against a scripted HTTP server: download,
 * read as bytes, upload and save a recording. The Transferts fixture moves HOME to a temporary
 * folder, so saved files land in a Downloads folder of its own. Each test then compares three
 * things: the reply, the files on disk and the requests the server received. A saved file is
 * answered with its path as a JSON string, a failure with a text that starts with "erreur: ". The
 * URL, error text and header rules are also tested directly, without a server.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "application.hpp"
#include "fichiers/commandes.hpp"
#include "plateforme/serveur_essai.hpp"
#include "salle/enregistrements.hpp"
#include "faux_programme.hpp"

using namespace soriel;
using plateforme::http::essai::RequeteRecue;
using plateforme::http::essai::reponse;
using plateforme::http::essai::Script;
using plateforme::http::essai::ServeurEssai;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
using Repondeur = faux::RepondeurPromesse;

// A file that cannot be opened reads as an empty string, so compare with an expected content
// rather than test for an error.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The real commands through the dispatcher, with HOME in a temporary folder (so Downloads is
// <home>/Downloads).
class Transferts : public ::testing::Test, protected faux::Programme<> {
 protected:
  Transferts() : faux::Programme<>(1, 8) {}
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string.
    std::string modele = (fs::temp_directory_path() / "transferts-XXXXXX").string();
    maison_ = ::mkdtemp(modele.data());
    // Both values are copied before setenv, which may invalidate what getenv returned.
    // XDG_CONFIG_HOME takes precedence over HOME for configuration, so it has to be removed as
    // well.
    if (const char* h = std::getenv("HOME")) home_ = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) config_ = c;
    ::setenv("HOME", maison_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    enregistrer_commandes(app, registre);
  }
  void TearDown() override {
    // The runtime stops first: a command still running could read HOME while it changes, or write
    // into the folder being deleted.
    runtime.arreter();
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    if (config_) ::setenv("XDG_CONFIG_HOME", config_->c_str(), 1);
    fs::remove_all(maison_);
  }

  // Session and participant default to JSON null and are still sent as arguments. Null and an
  // empty string both mean that no header goes out.
  std::string telecharger(const ServeurEssai& s, const std::string& chemin, const std::string& nom,
                          pont::Json session = nullptr, pont::Json participant = nullptr) {
    return texte(invoquer("telecharger_fichier", pont::Json{{"serveur", s.adresse()}, {"chemin", chemin}, {"nom", nom},
                                                            {"session", session}, {"participant", participant}}));
  }
  // The id is a JSON value rather than an integer, so that tests can also send 1.5 or "42".
  std::string enregistrement(const std::string& serveur, pont::Json id, const std::string& nom, const std::string& session = "s") {
    return texte(invoquer("telecharger_enregistrement",
                          pont::Json{{"serveur", serveur}, {"session", session}, {"id", id}, {"nom", nom}}));
  }
  // Uploads carry the file as a raw body and their parameters as x- headers, unlike the other
  // commands, which take JSON arguments.
  pont::Reponse televerser(std::map<std::string, std::string> entetes, std::string octets = "abc") {
    return invoquer("televerser_fichier", pont::CorpsBrut{{octets.begin(), octets.end()}, std::move(entetes)});
  }
  fs::path telechargements() const { return maison_ / "Downloads"; }
  // A missing folder counts as empty. Hidden names are included, so a leftover temporary file
  // shows up in the comparison.
  std::set<std::string> contenu_telechargements() const {
    std::set<std::string> noms;
    if (fs::exists(telechargements()))
      for (const auto& e : fs::directory_iterator(telechargements())) noms.insert(e.path().filename().string());
    return noms;
  }
  // The reply is the JSON form of the path, quotes and escapes included, so the expected value is
  // encoded the same way.
  std::string chemin_de(const std::string& nom) const { return pont::Json(( telechargements() / nom).string()).dump(); }

  fs::path maison_;
  std::optional<std::string> home_, config_;
};

}  // namespace

TEST(FichiersRegles, CheminsAcceptes) {
  // The two flags match the last argument of url_fichiers, false then true. Allowing exports only
  // adds routes: no row is accepted without it and refused with it.
  const struct {
    // A std::string with an explicit length keeps the NUL that ends one of the paths: 20
    // characters, where a C string would stop at 19 and test another case.
    std::string chemin;
    bool fichiers, exports;  // accepted by lire/televerser, by telecharger
  } cas[] = {
      {"/api/v1/fichiers/12/contenu", true, true},
      {"/api/v1/fichiers?discussion=3", true, true},
      {"/api/v1/fichiers/12/contenu?code=abc-defg-hjk", true, true},
      {"/api/v1/fichier", false, false},
      {"api/v1/fichiers/12/contenu", false, false},
      {"/api/v1/transcriptions/12/export?format=md", false, true},
      {"/api/v1/transcriptions/12/export", false, true},
      {"/api/v1/transcriptions/x1/export", false, false},
      {"/api/v1/transcriptions//export", false, false},
      {"/api/v1/reunions/abc-defg-hjk/rapport-presence?format=csv", false, true},
      {"/api/v1/reunions/abc-defg-hjk/participants", false, false},
      {"/api/v1/reunions/abc_d/rapport-presence", false, false},
      // No way elsewhere on the server, encoded or not.
      {"/api/v1/fichiers/../admin", false, false},
      {"/api/v1/fichiers/%2e%2e/admin", false, false},
      {"/api/v1/fichiers/./1", false, false},
      {"/api/v1/fichiers//1", false, false},
      {"/api/v1/fichiers\\..\\x", false, false},
      {"/api/v1/reunions/x/rapport-presence/../../fichiers", false, false},
      // Only the files resource itself, and never a control character.
      {"/api/v1/fichiers-secrets", false, false},
      {"/api/v1/fichiersx/1", false, false},
      {"/api/v1/fichiers", true, true},
      {std::string("/api/v1/fichiers/..\0", 20), false, false},
      {"/api/v1/fichiers/1\n/contenu", false, false},
      {"/api/v1/fichiers/1%00/contenu", false, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(fichiers::url_fichiers("http://h", c.chemin, false).has_value(), c.fichiers) << c.chemin;
    EXPECT_EQ(fichiers::url_fichiers("http://h", c.chemin, true).has_value(), c.exports) << c.chemin;
  }
  // The slashes that end the server address are dropped, so the path does not start with a double
  // slash.
  EXPECT_EQ(fichiers::url_fichiers("https://h:8443///", "/api/v1/fichiers/1/contenu", false),
            "https://h:8443/api/v1/fichiers/1/contenu");
}

TEST(FichiersRegles, TexteDErreurEtEntetes) {
  // Builds a response from a status and a body alone, so no server is needed.
  auto erreur = [](long statut, std::string corps) {
    plateforme::http::Reponse r;
    r.statut = statut;
    r.corps = std::move(corps);
    return fichiers::erreur_serveur(r);
  };
  // Three outcomes: a JSON object with a text under "erreur" gives that text; other valid JSON
  // gives the status line; a body that is not JSON, even an empty one, gives the status line after
  // "erreur". "null" and "[1]" parse but are not objects, so a lookup by key must not be tried on
  // them.
  EXPECT_EQ(erreur(404, R"({"erreur":"fichier introuvable"})"), "fichier introuvable");
  EXPECT_EQ(erreur(404, "{}"), "404 Not Found");
  EXPECT_EQ(erreur(404, R"({"erreur":3})"), "404 Not Found");
  EXPECT_EQ(erreur(500, "[1]"), "500 Internal Server Error");
  EXPECT_EQ(erreur(404, "null"), "404 Not Found");
  EXPECT_EQ(erreur(404, "<html>introuvable</html>"), "erreur 404 Not Found");
  EXPECT_EQ(erreur(404, ""), "erreur 404 Not Found");
  EXPECT_EQ(erreur(599, "{}"), "599 <unknown status code>");

  // Visible ASCII and tabs pass. An empty value, a raw accent or a newline counts as an absent
  // header, which lets the caller fall back to its default.
  const std::map<std::string, std::string> e = {{"vide", ""}, {"tab", "a\tb"}, {"e", "r\xC3\xA9sum\xC3\xA9"},
                                                {"nl", "a\nb"}, {"ok", "r%C3%A9sum%C3%A9.pdf"}};
  EXPECT_EQ(fichiers::entete(e, "ok"), "r%C3%A9sum%C3%A9.pdf");
  EXPECT_EQ(fichiers::entete(e, "tab"), "a\tb");
  for (const char* absent : {"vide", "e", "nl", "manquant"}) EXPECT_FALSE(fichiers::entete(e, absent)) << absent;
}

TEST_F(Transferts, TelechargementNumeroteEtEntetes) {
  // The body repeats the requested path, so a saved file tells which request it came from.
  ServeurEssai s([](const RequeteRecue& r) { return reponse(200, "contenu de " + r.cible); });
  EXPECT_EQ(telecharger(s, "/api/v1/fichiers/1/contenu", "rapport.pdf", "jeton", "secret"), chemin_de("rapport.pdf"));
  EXPECT_EQ(telecharger(s, "/api/v1/fichiers/2/contenu", "rapport.pdf", "", ""), chemin_de("rapport (2).pdf"));
  EXPECT_EQ(telecharger(s, "/api/v1/fichiers/3/contenu", "rapport.pdf"), chemin_de("rapport (3).pdf"));
  EXPECT_EQ(lire(telechargements() / "rapport (2).pdf"), "contenu de /api/v1/fichiers/2/contenu");

  const auto recues = s.recues();
  ASSERT_EQ(recues.size(), 3u);
  EXPECT_EQ(recues[0].entete("authorization"), "Bearer jeton");
  EXPECT_EQ(recues[0].entete("x-participant"), "secret");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_FALSE(recues[i].entete("authorization")) << i;
    EXPECT_FALSE(recues[i].entete("x-participant")) << i;
  }
}

TEST_F(Transferts, NomsHostilesOuTropLongs) {
  ServeurEssai s([](const RequeteRecue&) { return reponse(200, "x"); });
  std::string long_nom;
  for (int i = 0; i < 200; ++i) long_nom += "é";
  std::string long_sauve;
  for (int i = 0; i < 146; ++i) long_sauve += "é";
  // The rows share one Downloads folder, so their order matters: ".." takes "fichier" first and
  // the blank name then becomes "fichier (2)". The number goes before the last extension only, as
  // in "archive.tar (2).gz".
  const struct {
    // In the row with control characters the literal is split after \x07, because the b that
    // follows is a hexadecimal digit and would become part of the escape.
    std::string nom, sauve;
  } cas[] = {
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"..", "fichier"},
      {"   ", "fichier (2)"},
      {"C:\\Windows\\evil.exe", "C__Windows_evil.exe"},
      {"a\x07" "b\x1b[31m.txt", "a_b_[31m.txt"},
      {"rapport<script>.html", "rapport_script_.html"},
      {"  Présence Réunion.csv ", "Présence Réunion.csv"},
      {long_nom + ".pdf", long_sauve + ".pdf"},  // 150 characters, 296 bytes: then cut to 255 bytes
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"LISEZMOI", "LISEZMOI"},
      {"LISEZMOI", "LISEZMOI (2)"},
  };
  for (const auto& c : cas) {
    const std::string r = telecharger(s, "/api/v1/fichiers/1/contenu", c.nom);
    // Stops here on an error, since that text is not JSON and parsing it would throw.
    ASSERT_FALSE(r.starts_with("erreur")) << c.nom << " : " << r;
    const fs::path sauve = pont::Json::parse(r).get<std::string>();
    EXPECT_EQ(sauve.parent_path(), telechargements()) << c.nom;
    // "é" takes two bytes. With 4 bytes for ".pdf", 251 remain, room for at most 125 whole
    // letters, or 254 bytes in all. The ending shows that the cut did not split a letter; sauve is
    // not compared for this row.
    if (c.nom.starts_with(long_nom)) {
      EXPECT_LE(sauve.filename().string().size(), 255u);
      EXPECT_TRUE(sauve.filename().string().ends_with("é.pdf")) << sauve;
    } else {
      EXPECT_EQ(sauve.filename(), c.sauve) << c.nom;
    }
  }
  EXPECT_FALSE(fs::exists(maison_ / ".bashrc"));
}

TEST_F(Transferts, ErreursDuTelechargement) {
  ServeurEssai s([](const RequeteRecue& r) {
    if (r.cible.ends_with("/json")) return reponse(404, R"({"erreur":"fichier introuvable"})");
    if (r.cible.ends_with("/vide")) return reponse(404, "{}");
    if (r.cible.ends_with("/html")) return reponse(404, "<html><body>Not Found</body></html>");
    // Half of what the headers announce, then the connection closes.
    return Script{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'x'), 0ms, {}, true};
  });
  EXPECT_EQ(telecharger(s, "/api/v1/fichiers/1/json", "a.txt"), "erreur: fichier introuvable");
  EXPECT_EQ(telecharger(s, "/api/v1/fichiers/1/vide", "a.txt"), "erreur: 404 Not Found");
  EXPECT_EQ(telecharger(s, "/api/v1/fichiers/1/html", "a.txt"), "erreur: erreur 404 Not Found");
  // The server did answer, so a transfer cut half-way is an error but must not be reported as an
  // unreachable server.
  const std::string coupe = telecharger(s, "/api/v1/fichiers/1/coupe", "a.txt");
  EXPECT_TRUE(coupe.starts_with("erreur: ") && coupe.find("injoignable") == std::string::npos) << coupe;
  // Nothing half-written, no temporary left.
  EXPECT_TRUE(contenu_telechargements().empty());

  // The count must not move: a refused path is stopped before a request leaves.
  const auto avant = s.recues().size();
  for (const char* refuse : {"/api/v1/fichier", "/api/v1/reunions/abc-defg-hjk/participants", "/api/v1/fichiers/../x"})
    EXPECT_EQ(telecharger(s, refuse, "a.txt"), "erreur: chemin refusé") << refuse;
  EXPECT_EQ(s.recues().size(), avant);

  EXPECT_TRUE(texte(invoquer("telecharger_fichier", pont::Json{{"serveur", "http://127.0.0.1:9"},
                                                                {"chemin", "/api/v1/fichiers/1/contenu"},
                                                                {"nom", "a"}}))
                  .starts_with("erreur: serveur Orvel Soriel injoignable : "));
  // A secret never goes to a distant server in clear.
  EXPECT_EQ(texte(invoquer("telecharger_fichier", pont::Json{{"serveur", "http://orvel.example.org"},
                                                              {"chemin", "/api/v1/fichiers/1/contenu"},
                                                              {"nom", "a"}, {"session", "jeton"}})),
            "erreur: connexion non chiffrée refusée : les identifiants ne partent qu'en https (ou vers cette machine)");
  // "nom" is missing too, but the argument of the wrong type is the one reported.
  EXPECT_TRUE(texte(invoquer("telecharger_fichier", pont::Json{{"serveur", s.adresse()}, {"chemin", 5}}))
                  .starts_with("erreur: argument « chemin » invalide"));
}

TEST_F(Transferts, LectureEnOctets) {
  // The explicit length keeps the leading NUL. The bytes 0xff and 0xfe are not valid UTF-8, so a
  // pass through text would alter or reject them.
  const std::string octets("\x00\x01\xff\xfe fin", 7);
  // Past 64 MiB a file is not read into memory for the page: the call fails, the process stays small.
  const std::string enorme(64 * 1024 * 1024 + 1, 'x');
  // The handler holds both strings by reference, so they are declared before the server and
  // outlive it.
  ServeurEssai s([&](const RequeteRecue& r) { return reponse(200, r.cible.ends_with("/9/contenu") ? enorme : octets); });
  // 64 MiB through loopback takes about 5 s on a virtual machine alone (page faults), several
  // times that beside a loaded suite: the usual 20 s would fail by chance.
  EXPECT_EQ(texte(invoquer("lire_fichier", pont::Json{{"serveur", s.adresse()}, {"chemin", "/api/v1/fichiers/9/contenu"}},
                           std::chrono::minutes(2))),
            "erreur: réponse du serveur trop volumineuse (plus de 64 Mio)");
  const auto r = invoquer("lire_fichier", pont::Json{{"serveur", s.adresse() + "//"}, {"chemin", "/api/v1/fichiers/4/contenu"},
                                                     {"session", "j"}, {"participant", nullptr}});
  ASSERT_EQ(r.sorte(), pont::Reponse::Sorte::Octets);
  EXPECT_EQ(std::string(r.contenu().begin(), r.contenu().end()), octets);
  // Index 1, because the oversized read came first. The address ended with "//", yet the path
  // arrives with one slash.
  EXPECT_EQ(s.recues().at(1).cible, "/api/v1/fichiers/4/contenu");
  // Exports are for downloads only.
  EXPECT_EQ(texte(invoquer("lire_fichier", pont::Json{{"serveur", s.adresse()},
                                                      {"chemin", "/api/v1/transcriptions/3/export?format=md"}})),
            "erreur: chemin refusé");
}

TEST_F(Transferts, Televersement) {
  ServeurEssai s([](const RequeteRecue& r) {
    if (r.cible.ends_with("vide=1")) return reponse(204);
    return reponse(200, R"({"id":7,"nom":"fichier","type_mime":"application/octet-stream","taille":3})");
  });
  const std::string chemin = "/api/v1/fichiers?reunion=abc-defg-hjk";
  auto r = televerser({{"x-serveur", s.adresse()}, {"x-chemin", chemin}, {"x-nom", "r%C3%A9sum%C3%A9.pdf"},
                       {"x-type", "application/pdf"}, {"x-session", "jeton"}, {"x-participant", "secret"}});
  // The server sends type_mime before taille and the reply has them the other way round: the JSON
  // is parsed and written again, not passed through.
  EXPECT_EQ(texte(r), R"({"id":7,"nom":"fichier","taille":3,"type_mime":"application/octet-stream"})");
  auto recue = s.recues().at(0);
  EXPECT_EQ(recue.methode, "POST");
  EXPECT_EQ(recue.cible, chemin);
  EXPECT_EQ(recue.corps, "abc");
  // Keeps the four headers the command sets and ignores those the HTTP library adds. The
  // comparison covers their order and would also catch a duplicate.
  std::vector<std::string> noms;
  for (const auto& [n, v] : recue.entetes)
    if (n == "x-nom-fichier" || n == "content-type" || n == "authorization" || n == "x-participant") noms.push_back(n);
  EXPECT_EQ(noms, (std::vector<std::string>{"x-nom-fichier", "content-type", "authorization", "x-participant"}));
  // The name stays percent-encoded all the way to the server.
  EXPECT_EQ(recue.entete("x-nom-fichier"), "r%C3%A9sum%C3%A9.pdf");
  EXPECT_EQ(recue.entete("content-type"), "application/pdf");

  // Defaults; a raw "é" does not count as a name.
  televerser({{"x-serveur", s.adresse()}, {"x-chemin", chemin}, {"x-nom", "r\xC3\xA9sum\xC3\xA9"}, {"x-session", ""}});
  recue = s.recues().at(1);
  // Three fallbacks at once: the unusable name becomes "fichier", the missing type becomes
  // application/octet-stream, and the empty session sends no authorization.
  EXPECT_EQ(recue.entete("x-nom-fichier"), "fichier");
  EXPECT_EQ(recue.entete("content-type"), "application/octet-stream");
  EXPECT_FALSE(recue.entete("authorization"));

  // A 204 is a success without a body, and an empty text is not JSON, so the upload still ends in
  // an error.
  EXPECT_TRUE(texte(televerser({{"x-serveur", s.adresse()}, {"x-chemin", chemin + "&vide=1"}}))
                  .starts_with("erreur: réponse illisible : "));
  EXPECT_EQ(texte(televerser({{"x-chemin", chemin}})), "erreur: serveur manquant");
  // An empty path is reported as missing, not as refused.
  EXPECT_EQ(texte(televerser({{"x-serveur", s.adresse()}, {"x-chemin", ""}})), "erreur: chemin manquant");
  EXPECT_EQ(texte(televerser({{"x-serveur", s.adresse()}, {"x-chemin", "/api/v1/fichier"}})), "erreur: chemin refusé");
  // With JSON arguments there are no headers to read, so the server is missing even though the
  // same key is present in the JSON.
  EXPECT_EQ(texte(invoquer("televerser_fichier", pont::Json{{"x-serveur", s.adresse()}})), "erreur: serveur manquant");
  // The first upload, the one with defaults and the empty reply reached the server; the calls
  // refused above sent nothing.
  EXPECT_EQ(s.recues().size(), 3u);
}

TEST_F(Transferts, Enregistrement) {
  ServeurEssai s([](const RequeteRecue& r) {
    if (r.cible.starts_with("/api/v1/enregistrements/404/")) return reponse(404, R"({"erreur":"enregistrement introuvable"})");
    if (r.cible.starts_with("/api/v1/enregistrements/500/")) return reponse(500, "panne du stockage");
    return reponse(200, "MP4:" + r.cible);
  });
  // The id is signed, so -5 goes into the path as it is. The name had no extension and gets
  // ".mp4".
  EXPECT_EQ(enregistrement(s.adresse() + "///", -5, "Orvel-Soriel-abc-defg-hjk-5"), chemin_de("Orvel-Soriel-abc-defg-hjk-5.mp4"));
  EXPECT_EQ(s.recues().at(0).cible, "/api/v1/enregistrements/-5/fichier");
  EXPECT_EQ(s.recues().at(0).entete("authorization"), "Bearer s");
  EXPECT_FALSE(s.recues().at(0).entete("x-participant"));

  // A name that already ends in ".mp4" does not get it twice.
  EXPECT_EQ(enregistrement(s.adresse(), 1, "x.mp4"), chemin_de("x.mp4"));
  EXPECT_EQ(enregistrement(s.adresse(), 2, "x"), chemin_de("x (2).mp4"));  // never replaces the first
  EXPECT_EQ(lire(telechargements() / "x.mp4"), "MP4:/api/v1/enregistrements/1/fichier");
  // The test for the extension is case-sensitive, so ".MP4" is followed by ".mp4".
  EXPECT_EQ(enregistrement(s.adresse(), 3, "x.MP4"), chemin_de("x.MP4.mp4"));
  // Recording names are cleaned more strictly than downloads, which keep accents and spaces: here
  // "é", the space and the slash each become an underscore.
  EXPECT_EQ(enregistrement(s.adresse(), 4, "Réunion 1/2"), chemin_de("R_union_1_2.mp4"));
  // Never a hidden file, and a second copy keeps its extension.
  EXPECT_EQ(enregistrement(s.adresse(), 7, ".mp4"), chemin_de("enregistrement.mp4"));
  // Dots alone leave no usable name, so the default is used as it was for ".mp4" just before, and
  // the second copy is numbered.
  EXPECT_EQ(enregistrement(s.adresse(), 8, ".."), chemin_de("enregistrement (2).mp4"));
  // The header goes even without a session (the server then refuses).
  enregistrement(s.adresse(), 6, "sans", "");
  EXPECT_TRUE(s.recues().back().entete("authorization").value_or("").starts_with("Bearer"));

  // The status follows the server's text in brackets, where telecharger_fichier gives the text
  // alone. A body that is not JSON is used as the text, as the 500 case shows.
  EXPECT_EQ(enregistrement(s.adresse(), 404, "y"), "erreur: enregistrement introuvable (404 Not Found)");
  EXPECT_EQ(enregistrement(s.adresse(), 500, "y"), "erreur: panne du stockage (500 Internal Server Error)");
  const auto avant = s.recues().size();
  // A fraction, a text and 2 to the power 63, one more than a signed 64-bit integer can hold. All
  // three are refused before a request is sent.
  for (pont::Json id : {pont::Json(1.5), pont::Json("42"), pont::Json(9223372036854775808ull)})
    EXPECT_TRUE(enregistrement(s.adresse(), id, "y").starts_with("erreur: argument « id » invalide")) << id;
  EXPECT_EQ(s.recues().size(), avant);
}

// The recording reaches the disk as it arrives: half-way through, half of it is already in a
// temporary file of Downloads; a cut transfer leaves nothing.
TEST_F(Transferts, EnregistrementEcritAuFilDeLArrivee) {
  // 4 << 20 is 4194304 bytes; the headers announce twice that, 8388608.
  const std::string moitie(4 << 20, 'a');
  ServeurEssai s([&](const RequeteRecue& r) {
    const std::string tete = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                             std::to_string(2 * moitie.size()) + "\r\n\r\n";
    // Recording 2 closes after the first half. The others pause for 1500 ms before the second
    // half, which leaves time to look at the disk.
    if (r.cible.starts_with("/api/v1/enregistrements/2/")) return Script{tete + moitie, 0ms, {}, true};
    return Script{tete + moitie, 1500ms, std::string(moitie.size(), 'b'), false};
  });
  // Goes straight to the dispatcher, because invoquer returns only the finished reply and the
  // folder must be watched during the transfer.
  auto r = std::make_shared<Repondeur>();
  auto fin = r->promesse.get_future();
  registre.traiter_commande({"telecharger_enregistrement",
                              pont::Json{{"serveur", s.adresse()}, {"session", "s"}, {"id", 1}, {"nom", "long"}}, r, {}});
  std::uintmax_t vu = 0;
  // A hundred waits of 10 ms take about one second, less than the server's pause. The loop ends
  // early once the first half is on disk.
  for (int i = 0; i < 100 && vu < moitie.size(); ++i) {
    std::this_thread::sleep_for(10ms);
    for (const auto& nom : contenu_telechargements())
      if (nom.starts_with(".orvel-soriel-")) vu = fs::file_size(telechargements() / nom);
  }
  // Exactly one half: less would mean that data is held in memory, more that the pause was missed.
  EXPECT_EQ(vu, moitie.size());
  // The final name must not exist yet, so a partial recording cannot be taken for a complete one.
  EXPECT_TRUE(contenu_telechargements().count("long.mp4") == 0);
  // The bounded wait makes a stalled transfer fail here instead of blocking in get().
  ASSERT_EQ(fin.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(texte(fin.get()), chemin_de("long.mp4"));
  EXPECT_EQ(fs::file_size(telechargements() / "long.mp4"), 2 * moitie.size());

  const std::string coupe = enregistrement(s.adresse(), 2, "coupe");
  EXPECT_TRUE(coupe.starts_with("erreur: ") && coupe.find("injoignable") == std::string::npos) << coupe;
  // Only the finished recording remains: neither "coupe.mp4" nor its temporary file.
  EXPECT_EQ(contenu_telechargements(), std::set<std::string>{"long.mp4"});
}
