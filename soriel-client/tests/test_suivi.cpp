/*
 * Tests the conference record from its counters to the JSON file on disk. The record and the
 * interface notes are combined into one text, which a writer task on the runtime puts at a chosen
 * path by replacing the file. The tests change the record or the notes from their own thread and
 * read the file back within bounded waits. Those that create a runtime stop it at their end, while
 * the objects its task works with still exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "faux_programme.hpp"
#include "fichiers/disque.hpp"
#include "suivi/commandes.hpp"
#include "suivi/ecrivain_etat.hpp"

using namespace soriel;
using namespace soriel::suivi;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

pont::ParticipantSalle participant(std::string identite, std::string nom) {
  pont::ParticipantSalle p;
  p.identite = std::move(identite);
  p.nom = std::move(nom);
  return p;
}

// No value means the file could not be opened; an empty file gives an empty string, which the JSON
// parser would reject.
std::optional<std::string> lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct DossierTemporaire {
  fs::path chemin;
  DossierTemporaire() {
    // mkdtemp writes the unique name over the X characters in place, so it needs a mutable string.
    std::string modele = (fs::temp_directory_path() / "suivi-XXXXXX").string();
    chemin = ::mkdtemp(modele.data());
  }
  ~DossierTemporaire() { fs::remove_all(chemin); }
};

// Waits (bounded) until `condition` holds.
template <class F>
bool attendre(F condition, std::chrono::milliseconds limite = 5s) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One more try after the deadline, so a condition met during the last sleep still counts.
  return condition();
}

}  // namespace

// The outer fields keep a set order, while the entries below them are sorted by bytes, which puts
// "Majuscule" before "double".
TEST(FichierEtat, FormatExact) {
  SuiviConference suivi("alice-7", "abc-defg-hij", true);
  // bob-9 comes twice and the later name wins.
  suivi.remplacer_participants({participant("bob-9", "Bob"), participant("zoé", "Zoé \"Z\"\t"),
                                participant("bob-9", "Bob B.")});
  suivi.compter_image_video("bob-9", 320, 180);
  // Both images are counted, but only the last size is kept.
  suivi.compter_image_video("bob-9", 640, 360);
  suivi.compter_image_video("bob-9#ecran", 1920, 1080);
  // 0.1f widened to double would print as 0.10000000149011612; the expected 0.1 needs the shortest
  // form of the float itself.
  suivi.compter_trame_audio("bob-9", 0.1f);
  // A NaN level counts as a frame but leaves the peak alone: 2 frames, peak 0.1.
  suivi.compter_trame_audio("bob-9", std::numeric_limits<float>::quiet_NaN());
  suivi.compter_trame_audio("carole", 1.0f);
  suivi.compter_trame_audio("dan", 0.0f);
  // JSON has no infinity, so this peak is written as null.
  suivi.compter_trame_audio("eve", std::numeric_limits<float>::infinity());

  NotesTest notes;
  notes.ajouter_note("vue", "galerie");
  notes.ajouter_note("k", pont::Json::parse("1.50"));
  notes.ajouter_note("entier", 60);
  notes.ajouter_note("double", 2.0);
  notes.ajouter_note("objet", pont::Json::parse(R"({"z":[1,{}],"a":null,"m":[]})"));
  notes.ajouter_note("k", pont::Json::parse("1.50"));
  notes.ajouter_note("Majuscule", true);

  const std::string attendu = R"({
  "identite": "alice-7",
  "salle": "abc-defg-hij",
  "mode_test": true,
  "participants": {
    "bob-9": "Bob B.",
    "zoé": "Zoé \"Z\"\t"
  },
  "video": {
    "bob-9": {
      "images": 2,
      "largeur": 640,
      "hauteur": 360
    },
    "bob-9#ecran": {
      "images": 1,
      "largeur": 1920,
      "hauteur": 1080
    }
  },
  "audio": {
    "bob-9": {
      "trames": 2,
      "crete": 0.1
    },
    "carole": {
      "trames": 1,
      "crete": 1.0
    },
    "dan": {
      "trames": 1,
      "crete": 0.0
    },
    "eve": {
      "trames": 1,
      "crete": null
    }
  },
  "interface": {
    "Majuscule": true,
    "double": 2.0,
    "entier": 60,
    "k": 1.5,
    "objet": {
      "a": null,
      "m": [],
      "z": [
        1,
        {}
      ]
    },
    "vue": "galerie"
  }
})";
  EXPECT_EQ(suivi.texte_avec_notes(notes), attendu);
}

TEST(FichierEtat, RecordVide) {
  SuiviConference suivi("moi", "salle", false);
  EXPECT_EQ(suivi.texte_avec_notes(NotesTest{}),
            "{\n  \"identite\": \"moi\",\n  \"salle\": \"salle\",\n  \"mode_test\": false,\n  \"participants\": {},\n"
            "  \"video\": {},\n  \"audio\": {},\n  \"interface\": {}\n}");
}

// The participant list is replaced as a whole, but the counters stay under their identity, so
// bob's image and his 0.5 peak outlast his leaving.
TEST(FichierEtat, UnParticipantPartiGardeSesCompteurs) {
  SuiviConference suivi("moi", "salle", false);
  suivi.remplacer_participants({participant("bob", "Bob"), participant("carole", "Carole")});
  suivi.compter_image_video("bob", 640, 360);
  suivi.compter_trame_audio("bob", 0.5f);
  suivi.remplacer_participants({participant("carole", "Carole")});
  const auto etat = suivi.copie();
  EXPECT_EQ(etat.participants.size(), 1u);
  EXPECT_EQ(etat.video.at("bob").images, 1u);
  EXPECT_EQ(etat.audio.at("bob").crete, 0.5f);
}

// The notes belong to the whole process, so these keys have a prefix of their own. A missing
// valeur is an error and stores nothing, while an explicit null is stored as a value.
TEST(NoterTest, CommandeGardeLaDerniereValeurEtRefuseSansValeur) {
  faux::Programme<> p(1, 1);
  enregistrer_commandes_suivi(p.app, p.registre);
  auto appeler = [&](const char* args) { return p.invoquer("noter_test", pont::Json::parse(args)); };
  EXPECT_EQ(appeler(R"({"cle":"essai_noter","valeur":1})").texte(), "null");
  EXPECT_EQ(appeler(R"({"cle":"essai_noter","valeur":"b"})").texte(), "null");
  EXPECT_EQ(appeler(R"({"cle":"essai_absent"})").sorte(), pont::Reponse::Sorte::Erreur);
  EXPECT_EQ(appeler(R"({"cle":"essai_nul","valeur":null})").texte(), "null");
  const auto notes = notes_processus().copie();
  EXPECT_EQ(notes.at("essai_noter"), "b");
  EXPECT_FALSE(notes.contains("essai_absent"));
  EXPECT_TRUE(notes.at("essai_nul").is_null());
}

TEST(FichierEtat, RemplacementEntierEnMode0600) {
  DossierTemporaire d;
  const auto chemin = (d.chemin / "etat.json").string();
  ::umask(022);
  ASSERT_TRUE(fichiers::remplacer_contenu(chemin, "premier", 0600));
  ASSERT_TRUE(fichiers::remplacer_contenu(chemin, "second", 0600));
  EXPECT_EQ(lire(chemin), "second");
  struct stat st{};
  ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
  // Under a umask of 022 a file created with the usual 0666 would end up as 0644, so 0600 shows
  // that the requested mode was applied.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fichiers::remplacer_contenu("", "x", 0600));
  // A missing parent folder is reported as false; it is not created.
  EXPECT_FALSE(fichiers::remplacer_contenu((d.chemin / "absent" / "etat.json").string(), "x", 0600));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.chemin), fs::directory_iterator{}), 1);
}

TEST(FichierEtat, UnSeulEcrivainSuitLaDerniereConference) {
  DossierTemporaire d;
  const auto chemin = d.chemin / "etat.json";
  plateforme::Runtime runtime(2, 2);
  NotesTest notes;
  notes.ajouter_note("avant", 1);
  EcrivainEtat ecrivain(runtime, notes, 20ms);

  auto premiere = std::make_shared<SuiviConference>("moi", "salle-1", false);
  ecrivain.suivre(chemin.string(), premiere);
  ASSERT_TRUE(attendre([&] { return lire(chemin).has_value(); }));
  EXPECT_EQ(pont::Json::parse(*lire(chemin))["interface"]["avant"], 1);

  // A second join: the file then shows the new conference only, and the earlier record no
  // longer reaches it even when it changes.
  auto seconde = std::make_shared<SuiviConference>("moi", "salle-2", true);
  ecrivain.suivre(chemin.string(), seconde);
  // Once this note is in the file, a write has taken place after the switch, so the checks below
  // do not look at the first conference's text.
  notes.ajouter_note("pendant", "x");
  ASSERT_TRUE(attendre([&] {
    auto t = lire(chemin);
    return t && pont::Json::parse(*t)["interface"].contains("pendant");
  }));
  premiere->compter_image_video("ancien", 1, 1);
  // Three periods of 20 ms, time enough for the earlier record to show up if it were still
  // followed.
  std::this_thread::sleep_for(60ms);
  const auto j = pont::Json::parse(*lire(chemin));
  EXPECT_EQ(j["salle"], "salle-2");
  EXPECT_EQ(j["mode_test"], true);
  EXPECT_TRUE(j["video"].empty());
  runtime.arreter();
}

TEST(FichierEtat, UnLecteurNeVoitJamaisUnFichierAMoitieEcrit) {
  DossierTemporaire d;
  const auto chemin = d.chemin / "etat.json";
  plateforme::Runtime runtime(2, 2);
  NotesTest notes;
  auto suivi = std::make_shared<SuiviConference>("moi", "salle", true);
  std::vector<pont::ParticipantSalle> foule;
  // 5000 names of 40 characters make well over 200 KB, so a file written in place would often be
  // caught half done.
  for (int i = 0; i < 5000; ++i) foule.push_back(participant("p" + std::to_string(i), std::string(40, 'n')));
  suivi->remplacer_participants(foule);
  EcrivainEtat ecrivain(runtime, notes, 1ms);
  ecrivain.suivre(chemin.string(), suivi);

  // Enough reads to meet many rewrites, however slow the machine; bounded all the same.
  int lectures = 0, illisibles = 0;
  const auto fin = std::chrono::steady_clock::now() + 60s;
  int n = 0;
  while (lectures < 200 && std::chrono::steady_clock::now() < fin) {
    // A new value on each turn gives the writer a changed text to put down while the reads go on.
    notes.ajouter_note("n", ++n);
    auto texte = lire(chemin);
    // Before the first write there is no file yet, and such a try is not counted as a read.
    if (!texte) continue;
    ++lectures;
    try {
      // A text that parses but lacks participants counts as broken too.
      if (pont::Json::parse(*texte)["participants"].size() != foule.size()) ++illisibles;
    } catch (const std::exception&) {
      ++illisibles;
    }
  }
  runtime.arreter();
  EXPECT_EQ(lectures, 200);
  EXPECT_EQ(illisibles, 0);
}

TEST(FichierEtat, CheminVideOuInaccessibleNArretePasLaTache) {
  plateforme::Runtime runtime(2, 2);
  NotesTest notes;
  DossierTemporaire d;
  EcrivainEtat ecrivain(runtime, notes, 10ms);
  auto suivi = std::make_shared<SuiviConference>("moi", "salle", false);
  // The empty path stays for about five periods, and the task must live through them.
  ecrivain.suivre("", suivi);
  std::this_thread::sleep_for(50ms);
  // Once the path becomes writable the same task writes there.
  ecrivain.suivre((d.chemin / "etat.json").string(), suivi);
  EXPECT_TRUE(attendre([&] { return fs::exists(d.chemin / "etat.json"); }));
  // The folder is declared after the runtime and so destroyed before it; stopping here ends the
  // writes first.
  runtime.arreter();
}
