#pragma once
#include <string>
#include <vector>

#include "application.hpp"
#include "bureau/contexte.hpp"
#include "plateforme/coquille/shell.hpp"
#include "plateforme/coquille/tray.hpp"

namespace soriel::bureau {

// The page's events go through the shell to the main window's page.
class EmetteurPage : public pont::Emetteur {
 public:
  explicit EmetteurPage(plateforme::coquille::Shell& coquille) : coquille_(coquille) {}
  bool emettre(std::string_view evenement, std::string charge_json) override;

 private:
  plateforme::coquille::Shell& coquille_;
};

// Hands every call of the page to the dispatcher; the page's channel references resolve to the
// shell's channels.
void relier_pont(plateforme::coquille::Shell& coquille, pont::Registre& registre);

// The tray menu, in order.
std::vector<plateforme::coquille::TrayMenuItem> menu_barre();
void sur_menu_barre(Application& app, const std::string& id);

// Restore, show and focus the main window; nothing without one.
void montrer_fenetre(EtatBureau& bureau);

// Another start handed its arguments over: its deep link, if any, goes to the page, and the
// window comes to the front.
void sur_seconde_instance(Application& app, const std::vector<std::string>& arguments);

// What the desktop entries (start with the session, deep links) start, and the icon they show:
// the newest installed version when the program runs from a folder of versions.
struct Lancement {
  std::string programme;  // empty when this program's own path cannot be read
  std::string icone;      // an icon file of the installed tree, else the icon's theme name
};
Lancement lancement_bureau();

// Whether a tray host shows the program's icon now.
bool barre_affichee(EtatBureau& bureau);

// A close request on the main window: closed, or with the close-to-tray choice hidden to the
// tray, or minimised when no tray shows the icon.
plateforme::coquille::Shell::CloseAction sur_evenement_fenetre(EtatBureau& bureau);

// A hidden main window with no tray left to bring it back is shown minimised.
void garder_un_retour(EtatBureau& bureau);

// The set-up hook: the main window, the tray, the update task, the deep-link registration. False (with the
// reason) only when the main window cannot be made.
bool configurer_app(Application& app, const ContexteApplication& contexte, const std::vector<std::string>& arguments,
                    std::string* erreur);

}  // namespace soriel::bureau
