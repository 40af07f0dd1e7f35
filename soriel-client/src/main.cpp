#include <cstdio>
#include <future>

#include "application.hpp"
#include "environnement.hpp"
#include "journal.hpp"
#include "version.hpp"

namespace {

// Until the window exists, the main thread's work runs where it is posted.
class FilPrincipalDirect : public plateforme::FilPrincipal {
 public:
  void poster(std::function<void()> travail) override { travail(); }
};

class EmetteurJournal : public soriel::pont::Emetteur {
 public:
  bool emettre(std::string_view evenement, std::string charge) override {
    soriel::journal::module("soriel_client::pont")->debug("événement {} {}", evenement, charge);
    return false;
  }
};

class RepondeurPromesse : public soriel::pont::Repondeur {
 public:
  std::promise<soriel::pont::Reponse> promesse;
  void repondre(soriel::pont::Reponse r) override { promesse.set_value(std::move(r)); }
};

}  // namespace

int main() {
  soriel::retenir_jeton_session();  // before any thread: it edits the environment
  if (!soriel::journal::initialiser()) {
    std::fprintf(stderr, "journalisation impossible\n");
    return 101;
  }
  auto journal = soriel::journal::module("soriel_client::main");

  plateforme::Runtime runtime;
  FilPrincipalDirect principal;
  EmetteurJournal evenements;
  soriel::salle::EtatSession session;
  soriel::bureau::EtatBureau bureau;
  soriel::maj::EtatMaj maj;
  soriel::Application app{runtime, principal, evenements, session, bureau, maj};
  soriel::pont::Registre registre(runtime);
  soriel::enregistrer_commandes(app, registre);

  journal->info("Orvel Soriel {} démarré", soriel::VERSION);
  auto repondeur = std::make_shared<RepondeurPromesse>();
  auto reponse = repondeur->promesse.get_future();
  registre.traiter_commande({"config_initiale", soriel::pont::Json::object(), repondeur, {}});
  std::printf("%s\n", reponse.get().texte().c_str());
  return 0;
}
