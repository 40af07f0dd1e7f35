#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "application.hpp"
#include "bureau/bureau.hpp"
#include "bureau/contexte.hpp"
#include "bureau/liens.hpp"
#include "environnement.hpp"
#include "journal.hpp"
#include "plateforme/coquille/startup.hpp"
#include "version.hpp"

namespace {

using Horloge = std::chrono::steady_clock;

// Automation is allowed only when a WebDriver started the program: the driver sets its
// inspector address and the test asks for it on the command line.
bool pilote_par_webdriver(const std::vector<std::string>& arguments) {
  if (!soriel::lire_variable_env("WEBKIT_INSPECTOR_SERVER")) return false;
  for (const auto& a : arguments)
    if (a == "--automation") return true;
  return false;
}

std::string dossier_donnees() {
  if (auto d = soriel::lire_variable_env("XDG_DATA_HOME")) return *d + "/orvel-soriel";
  if (auto h = soriel::lire_variable_env("HOME")) return *h + "/.local/share/orvel-soriel";
  return {};
}

std::string dossier_cache() {
  if (auto d = soriel::lire_variable_env("XDG_CACHE_HOME")) return *d + "/orvel-soriel";
  if (auto h = soriel::lire_variable_env("HOME")) return *h + "/.cache/orvel-soriel";
  return {};
}

[[noreturn]] void terminer(int code) {
  // Worker threads may still be inside long network calls: flush and leave without running
  // static destructors under them.
  spdlog::shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  const auto debut = Horloge::now();
  // A call runs a hundred threads (media pipelines, decoders, the runtime), and glibc gives
  // threads that meet in malloc arenas of their own, up to eight per processor, each keeping its
  // freed pages: in a four-person call that held about 90 MB more than four arenas do, and four
  // about 5 MB more than two.
  mallopt(M_ARENA_MAX, 2);
  const std::vector<std::string> arguments(argv, argv + argc);

  // 1. Logging (the session token leaves the environment first, before any thread exists).
  soriel::retenir_jeton_session();
  if (!soriel::journal::initialiser()) {
    std::fprintf(stderr, "journalisation impossible\n");
    return 101;
  }
  auto journal = soriel::journal::module("soriel_client::main");
  // Pictures (decoded frames, scaled copies, frame-channel packets) are blocks of 0.3 to 1.4 MB
  // made and freed many times a second. glibc's moving threshold soon serves them from the arenas,
  // where the freed ones would stay as the process's memory: their free pages go back every two
  // seconds. Mapping each picture on its own instead made every one fault its pages in anew, on a
  // virtual machine thirty times the processor time of the copy itself.
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      malloc_trim(0);
    }
  }).detach();
  soriel::journal::module("plateforme::coquille");
  // "SPDLOG_LEVEL=plateforme::coquille=debug" traces the start-up's steps.
  plateforme::coquille::mark_startup("main");

  // 7. The built-in configuration and the page store, on their own 8 MiB thread.
  std::string erreur;
  auto contexte = soriel::bureau::contexte_sur_fil_dedie(&erreur);
  if (!contexte) {
    std::fprintf(stderr, "%s\n", erreur.c_str());
    return 101;
  }
  plateforme::coquille::mark_startup("configuration et pages prêtes");

  // 2-3. The shell, with the single-instance guard unless ORVEL_SORIEL_MULTI is exactly "1".
  plateforme::coquille::ShellOptions options;
  options.application_id = std::string(soriel::bureau::IDENTIFIANT);
  options.unique = !soriel::variable_active("ORVEL_SORIEL_MULTI");
  options.scheme = std::string(soriel::bureau::SCHEMA_PAGE);
  options.bridge_global = std::string(soriel::bureau::OBJET_PONT);
  options.policy = std::string(soriel::bureau::POLITIQUE);
  options.data_directory = dossier_donnees();
  options.cache_directory = dossier_cache();
  options.automation = pilote_par_webdriver(arguments);
  options.automation_name = std::string(soriel::bureau::NOM_PRODUIT);
  options.automation_version = soriel::VERSION;
  plateforme::coquille::Shell coquille(std::move(options), std::move(contexte->magasin));

  // 5. The three shared states, in order.
  plateforme::Runtime runtime;
  soriel::salle::EtatSession session;
  soriel::bureau::EtatBureau bureau;
  soriel::maj::EtatMaj maj;
  bureau.coquille = &coquille;
  maj.liberer_instance_unique = [&coquille] { coquille.release_single_instance(); };
  bureau.lien_initial = soriel::bureau::lien_de_demarrage(arguments);
  bureau.icone_defaut = contexte->icone;
  soriel::bureau::EmetteurPage evenements(coquille);
  soriel::Application app{runtime, coquille, evenements, session, bureau, maj};

  // 6. The dispatcher, the window-event handler, the set-up hook.
  soriel::pont::Registre registre(runtime);
  soriel::enregistrer_commandes(app, registre);
  soriel::bureau::relier_pont(coquille, registre);
  plateforme::coquille::mark_startup("commandes enregistrées");
  coquille.on_close_request = [&bureau] { return soriel::bureau::sur_evenement_fenetre(bureau); };
  coquille.on_second_start = [&app](std::vector<std::string> args) { soriel::bureau::sur_seconde_instance(app, args); };
  coquille.on_ready = [&] {
    std::string raison;
    if (!soriel::bureau::configurer_app(app, *contexte, arguments, &raison)) {
      std::fprintf(stderr, "fenêtre principale impossible : %s\n", raison.c_str());
      terminer(101);
    }
    journal->info("Orvel Soriel {} démarré", soriel::VERSION);
  };
  bool premiere_page = true;
  coquille.on_page_loaded = [&] {
    if (!premiere_page) return;
    premiere_page = false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Horloge::now() - debut).count();
    journal->info("page chargée en {} ms depuis le lancement", ms);
    journal->flush();  // the start-up benchmark waits for this line
  };

  // 8-9. The event loop, until the program quits (a second start hands over and ends here).
  std::string echec;
  const auto code = coquille.run(argc, argv, &echec);
  if (!code) {
    std::fprintf(stderr, "lancement de Orvel Soriel impossible : %s\n", echec.c_str());
    terminer(101);
  }
  terminer(*code);
}
