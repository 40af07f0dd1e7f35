#include <gtest/gtest.h>
// Xlib's macros (None, Bool...) after GoogleTest, whose names they would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "essai.hpp"
#include "plateforme/bureau/bureau.hpp"

using namespace plateforme::bureau;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the main loop, which the program runs and these tests do not, until `fait` or `delai`.
void tourner_jusqua(const std::function<bool()>& fait, std::chrono::milliseconds delai) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  while (!fait() && std::chrono::steady_clock::now() < fin)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
}

// The notification library follows the server's owner through the main loop: let it see the changes.
void faire_tourner_la_boucle() { tourner_jusqua([] { return false; }, 200ms); }

// The notifications a fake server received, one JSON line each.
struct FauxServeur {
  fs::path journal;
  essai::Processus processus;
  explicit FauxServeur(const std::string& capacites, const fs::path& j = essai::racine / "notifications.jsonl")
      : journal(j), processus({FAUX_NOTIFICATIONS, j.string(), capacites}) {
    fs::remove(journal);
    EXPECT_EQ(processus.ligne(10s), "pret");
    faire_tourner_la_boucle();
  }
  std::vector<std::string> recues() const {
    std::vector<std::string> lignes;
    std::istringstream flux(essai::lire_fichier(journal));
    for (std::string l; std::getline(flux, l);) lignes.push_back(l);
    return lignes;
  }
};

// Shows a notification and runs the main loop until the server's answer came back (bounded).
std::optional<std::string> notifier_et_attendre(std::string_view titre, std::string_view corps,
                                                std::chrono::milliseconds delai = 5s) {
  // Shared with the callback: an answer that comes after this gave up must not write to a frame
  // that is gone.
  auto reponse = std::make_shared<std::optional<std::optional<std::string>>>();
  notifier("Essai", titre, corps, delai, [reponse](std::optional<std::string> e) { *reponse = std::move(e); });
  tourner_jusqua([&] { return reponse->has_value(); }, 3 * delai);
  if (!*reponse) return "pas de réponse";
  return **reponse;
}

}  // namespace

TEST(Notifications, TitreEtCorpsSeulsEtCorpsEchappeQuandLeServeurLitLeBalisage) {
  {
    FauxServeur serveur("body,body-markup");
    EXPECT_EQ(notifier_et_attendre("Ana <b>", "<b>gras</b> & <a href=\"x\">lien</a>"), std::nullopt);
    ASSERT_EQ(serveur.recues().size(), 1u);
    EXPECT_EQ(serveur.recues()[0],
              R"({"application": "Essai", "titre": "Ana <b>", "corps": "&lt;b&gt;gras&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;lien&lt;/a&gt;", "icone": "", "actions": []})");
  }
  {
    FauxServeur serveur("body");
    EXPECT_EQ(notifier_et_attendre("t", "<b>tel quel</b> é"), std::nullopt);
    ASSERT_EQ(serveur.recues().size(), 1u);
    EXPECT_NE(serveur.recues()[0].find(R"("corps": "<b>tel quel</b> é")"), std::string::npos);
  }
  // No server at all: the platform's own text.
  faire_tourner_la_boucle();
  const auto erreur = notifier_et_attendre("t", "c");
  ASSERT_TRUE(erreur);
  EXPECT_NE(erreur->find("org.freedesktop.Notifications"), std::string::npos) << *erreur;
}

TEST(Notifications, UnServeurQuiNeRepondPasNeRetientPasLAppelant) {
  FauxServeur serveur("body,muet");
  // Answered from the main loop, never before the call returned. On a loaded machine the second
  // call's answer can come first: this one's is awaited too, so that it never lands after the test
  // (it wrote to the test's gone frame: "stack smashing detected" in a later test).
  auto premiere = std::make_shared<std::optional<std::optional<std::string>>>();
  notifier("Essai", "t", "c", 1s, [premiere](std::optional<std::string> e) { *premiere = std::move(e); });
  EXPECT_FALSE(*premiere);
  EXPECT_EQ(notifier_et_attendre("t", "c", 1s), "le service de notifications n'a pas répondu en 1 s");
  tourner_jusqua([&] { return premiere->has_value(); }, 3s);
  ASSERT_TRUE(*premiere);
  EXPECT_EQ(**premiere, "le service de notifications n'a pas répondu en 1 s");
}

TEST(Demarrage, EntreeEcriteLueEtRetiree) {
  const std::string id = "org.exemple.Essai";
  const fs::path entree = essai::racine / ".config/autostart" / (id + ".desktop");
  fs::remove_all(essai::racine / ".config/autostart");
  EXPECT_FALSE(demarrage_actif(id));
  EXPECT_EQ(desactiver_demarrage(id), std::nullopt);  // nothing to remove is no error

  EXPECT_EQ(activer_demarrage({id, "Essai", {"/opt/mon dossier/pro\"g$", "--reduit"}}), std::nullopt);
  EXPECT_TRUE(demarrage_actif(id));
  // The command reads back as the program and its argument, whatever the path holds.
  GKeyFile* f = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(f, entree.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(f, "Desktop Entry", "Exec", nullptr);
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
  EXPECT_STREQ(argv[0], "/opt/mon dossier/pro\"g$");
  EXPECT_STREQ(argv[1], "--reduit");
  EXPECT_EQ(argv[2], nullptr);
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(f);

  // An entry turned off by the desktop counts as off.
  std::ofstream(entree, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(demarrage_actif(id));

  EXPECT_EQ(activer_demarrage({id, "Essai", {"/bin/true", "--reduit"}}), std::nullopt);
  EXPECT_TRUE(demarrage_actif(id));
  EXPECT_EQ(desactiver_demarrage(id), std::nullopt);
  EXPECT_FALSE(fs::exists(entree));
  EXPECT_FALSE(demarrage_actif(id));

  // A folder that cannot be made: the system's text.
  fs::remove_all(essai::racine / ".config/autostart");
  std::ofstream(essai::racine / ".config/autostart") << "un fichier";
  EXPECT_TRUE(activer_demarrage({id, "Essai", {"/bin/true"}}));
  EXPECT_FALSE(demarrage_actif(id));
  fs::remove(essai::racine / ".config/autostart");

  EXPECT_TRUE(fs::path(chemin_programme()).is_absolute());
  EXPECT_TRUE(fs::exists(chemin_programme()));
}

TEST(Inactivite, RemiseAZeroParUneSaisie) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "pas d'affichage X (les tests tournent sous xvfb-run)";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  auto saisie = [d] {
    XTestFakeRelativeMotionEvent(d, 1, 0, CurrentTime);
    XSync(d, False);
  };
  saisie();
  auto ms = inactivite_ms();
  ASSERT_TRUE(ms);
  EXPECT_LT(*ms, 1000u);
  std::this_thread::sleep_for(1100ms);
  ms = inactivite_ms();
  ASSERT_TRUE(ms);
  EXPECT_GE(*ms, 1000u);
  saisie();
  EXPECT_LT(*inactivite_ms(), 1000u);
  XCloseDisplay(d);
}

TEST(Coffre, EcritLuEffaceEtSurvitAuRedemarrageDuTrousseau) {
  // Whatever a test before this one left owning the keyring's name (the unanswering stand-in,
  // still on its way out) is gone first, so that the real daemon gets the name.
  essai::arreter_trousseau();
  essai::demarrer_trousseau();
  const CleSecret cle{"org.exemple.Essai.Session", "session"};
  std::string erreur;
  EXPECT_EQ(ecrire_secret(cle, std::nullopt, "Essai", 10s), std::nullopt);
  EXPECT_EQ(lire_secret(cle, &erreur, 10s), std::nullopt);
  EXPECT_EQ(erreur, "");

  const std::string record = R"({"jeton":"s3cr3t","compte":{"id":1,"nom":"Éa"}})";
  EXPECT_EQ(ecrire_secret(cle, record, "Essai — session", 10s), std::nullopt);
  EXPECT_EQ(lire_secret(cle, &erreur, 10s), record);
  EXPECT_EQ(ecrire_secret(cle, "second", "Essai — session", 10s), std::nullopt);
  EXPECT_EQ(lire_secret(cle, &erreur, 10s), "second");
  EXPECT_EQ(lire_secret({cle.schema, "autre"}, &erreur, 10s), std::nullopt);

  // Kept by the keyring on disk, not in this process: another program finds it, and it is still
  // there once the keyring daemon has been restarted.
  const auto lu = essai::racine / "secret-lu.txt";
  EXPECT_EQ(std::system(("secret-tool lookup cle session > '" + lu.string() + "'").c_str()), 0);
  EXPECT_EQ(essai::lire_fichier(lu), "second");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_TRUE(pid);
  guint32 numero = 0;
  g_variant_get(pid, "(u)", &numero);
  g_variant_unref(pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(numero), SIGTERM), 0);
  EXPECT_TRUE(essai::attendre([&] { return ::kill(static_cast<pid_t>(numero), 0) != 0; }, 5s));
  g_object_unref(bus);
  essai::demarrer_trousseau();
  EXPECT_EQ(lire_secret(cle, &erreur, 10s), "second") << erreur;

  EXPECT_EQ(ecrire_secret(cle, std::nullopt, "Essai", 10s), std::nullopt);
  EXPECT_EQ(lire_secret(cle, &erreur, 10s), std::nullopt);
}

TEST(Coffre, UneDemandeDeDeverrouillageSansReponseEchoueDansLeDelai) {
  essai::arreter_trousseau();
  essai::Processus trousseau({FAUX_TROUSSEAU});
  ASSERT_EQ(trousseau.ligne(10s), "pret");
  const CleSecret cle{"org.exemple.Essai.Session", "session"};
  const std::string attendu =
      "le trousseau n'a pas répondu en 1 s (une demande de déverrouillage est peut-être restée sans réponse)";
  std::string erreur;
  const auto avant = std::chrono::steady_clock::now();
  EXPECT_EQ(lire_secret(cle, &erreur, 1s), std::nullopt);
  EXPECT_EQ(erreur, attendu);
  EXPECT_EQ(ecrire_secret(cle, "x", "Essai", 1s), attendu);
  EXPECT_LT(std::chrono::steady_clock::now() - avant, 5s);
  // The prompts were shown, then dismissed when the callers gave up.
  std::vector<std::string> lignes;
  for (std::string l; lignes.size() < 4 && !(l = trousseau.ligne(5s)).empty();) lignes.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(lignes, (std::vector<std::string>{"prompt", "dismiss", "prompt", "dismiss"}));
}

TEST(Coffre, UneInviteQuiNeSeTermineJamaisNeRetientPasLesSuivantes) {
  essai::arreter_trousseau();
  essai::Processus muet({FAUX_TROUSSEAU, "--sans-fin"});
  ASSERT_EQ(muet.ligne(10s), "pret");
  const CleSecret cle{"org.exemple.Essai.Session", "apres-invite"};
  std::string erreur;
  // Long enough for the lookup to reach its prompt even on a loaded machine.
  EXPECT_EQ(lire_secret(cle, &erreur, 4s), std::nullopt);
  EXPECT_NE(erreur, "");
  ASSERT_EQ(muet.ligne(5s).substr(0, 6), "prompt");
  ASSERT_EQ(muet.ligne(5s).substr(0, 7), "dismiss");
  // The keyring gives its name up but stays connected: the dismissed lookup is never answered.
  ASSERT_EQ(::kill(muet.pid(), SIGUSR1), 0);
  ASSERT_EQ(muet.ligne(5s), "lache");
  essai::demarrer_trousseau();
  EXPECT_EQ(ecrire_secret(cle, "apres", "Essai", 10s), std::nullopt);
  EXPECT_EQ(lire_secret(cle, &erreur, 10s), "apres") << erreur;
  EXPECT_EQ(ecrire_secret(cle, std::nullopt, "Essai", 10s), std::nullopt);
}

TEST(Ouverture, LeProgrammeDuSchemaRecoitLAdresseTelleQuelle) {
  const fs::path trace = essai::racine / "ouvertures.txt";
  const fs::path script = essai::racine / "ouvreur.sh";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << trace.string() << "'; done\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(essai::racine / ".local/share/applications/ouvreur-essai.desktop")
      << "[Desktop Entry]\nType=Application\nName=Ouvreur\nExec=" << script.string() << " %u\n"
      << "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
  std::ofstream(essai::racine / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=ouvreur-essai.desktop\n"
      << "x-scheme-handler/mailto=ouvreur-essai.desktop\n";

  for (const std::string uri : {"https://exemple.org/a?b=1&c='d'$(id)`x`;#f", "mailto:"}) {
    fs::remove(trace);
    EXPECT_EQ(ouvrir_uri(uri), std::nullopt) << uri;
    ASSERT_TRUE(essai::attendre([&] { return fs::exists(trace); }, 5s)) << uri;
    essai::attendre([&] { return essai::lire_fichier(trace).ends_with('\n'); }, 1s);
    EXPECT_EQ(essai::lire_fichier(trace), uri + "\n");
  }
  const auto erreur = ouvrir_uri("schemainconnu:x");
  EXPECT_TRUE(erreur);
}

TEST(Lanceur, LeCompteEstDiffuseSurLeBus) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  std::vector<std::string> recus;
  const guint abonnement = g_dbus_connection_signal_subscribe(
      bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer u) {
        gchar* texte = g_variant_print(p, FALSE);
        static_cast<std::vector<std::string>*>(u)->push_back(texte);
        g_free(texte);
      },
      &recus, nullptr);
  EXPECT_TRUE(signaler_compteur_lanceur("org.exemple.Essai", 12));
  EXPECT_TRUE(signaler_compteur_lanceur("org.exemple.Essai", 0));
  tourner_jusqua([&] { return recus.size() >= 2; }, 5s);
  g_dbus_connection_signal_unsubscribe(bus, abonnement);
  g_object_unref(bus);
  ASSERT_EQ(recus.size(), 2u);
  EXPECT_EQ(recus[0], "('application://org.exemple.Essai.desktop', {'count': <int64 12>, 'count-visible': <true>})");
  EXPECT_EQ(recus[1], "('application://org.exemple.Essai.desktop', {'count': <int64 0>, 'count-visible': <false>})");
}
