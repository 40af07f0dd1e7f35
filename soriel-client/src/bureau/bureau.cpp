/*
 * Joins the desktop shell to the rest of the program. Page calls enter through relier_pont, which
 * turns the shell's payload into a pont::Charge and passes it to the registry with an answer
 * object and a channel resolver; events travel back through EmetteurPage. configurer_app builds
 * the window, then the tray, then the update task and the link registration, and needs
 * app.bureau.coquille set beforehand. Tray callbacks, second starts and close requests share one
 * EtatBureau, whose icon is guarded by its `barre` mutex.
 */
#include "bureau/bureau.hpp"

#include <filesystem>

#include "bureau/fenetre.hpp"
#include "bureau/liens.hpp"
#include "journal.hpp"
#include "maj/commandes.hpp"
#include "maj/installation.hpp"
#include "media/paquet_image.hpp"
#include "plateforme/bureau/bureau.hpp"
#include "plateforme/coquille/startup.hpp"
#include "version.hpp"

namespace soriel::bureau {
namespace pc = plateforme::coquille;

namespace {

auto journal() { return soriel::journal::module("soriel_client"); }

// Shares ownership of the shell's reply, so a command may answer after on_call has returned.
class RepondeurPage : public pont::Repondeur {
 public:
  explicit RepondeurPage(std::shared_ptr<pc::Reply> reponse) : reponse_(std::move(reponse)) {}
  void repondre(pont::Reponse r) override {
    switch (r.sorte()) {
      case pont::Reponse::Sorte::Json: return reponse_->json(r.texte());
      case pont::Reponse::Sorte::Octets: return reponse_->bytes(r.contenu());
      case pont::Reponse::Sorte::Erreur: return reponse_->error(r.texte());
    }
  }

 private:
  std::shared_ptr<pc::Reply> reponse_;
};

class SortiePage : public pont::SortieCanal {
 public:
  explicit SortiePage(std::shared_ptr<pc::ChannelSink> canal) : canal_(std::move(canal)) {}
  // Each source's newest picture replaces its older one while the page falls behind.
  bool envoyer(std::vector<std::uint8_t> message) override { return canal_->send(message, media::identite_paquet(message)); }

 private:
  std::shared_ptr<pc::ChannelSink> canal_;
};

}  // namespace

// True means that the event was handed to the shell, not that the page received it.
bool EmetteurPage::emettre(std::string_view evenement, std::string charge_json) {
  coquille_.emit(evenement, std::move(charge_json));
  return true;
}

// The callback keeps references to both arguments, so the shell and the registry must outlive
// every call.
void relier_pont(pc::Shell& coquille, pont::Registre& registre) {
  coquille.on_call = [&coquille, &registre](pc::BridgeCall appel) {
    pont::Charge charge;
    if (auto* texte = std::get_if<std::string>(&appel.payload)) {
      // Unreadable JSON is answered here and never reaches the registry.
      auto lu = pont::lire_json_exterieur(*texte);
      if (!lu) return appel.reply->error("arguments illisibles : " + lu.erreur());
      charge = std::move(lu).valeur();
    } else {
      auto& brut = std::get<pc::RawBody>(appel.payload);
      charge = pont::CorpsBrut{std::move(brut.bytes), std::move(brut.headers)};
    }
    // Kept beside the copy given to RepondeurPage, because an unknown command is answered below,
    // after the request has been moved away.
    auto reponse = appel.reply;
    pont::ResolveurCanaux canaux = [&coquille](std::uint64_t id) -> std::optional<pont::CanalImages> {
      return pont::CanalImages(std::make_shared<SortiePage>(coquille.channel(id)));
    };
    const std::string nom = appel.command;
    if (!registre.traiter_commande(
            {nom, std::move(charge), std::make_shared<RepondeurPage>(reponse), std::move(canaux)}))
      reponse->error(pont::texte_commande_inconnue(nom));
  };
}

// sur_menu_barre receives these ids. What follows "p:" is the word sent to the page: "p:occupe" is
// emitted as "occupe".
std::vector<pc::TrayMenuItem> menu_barre() {
  return {
      {"ouvrir", "Ouvrir Orvel Soriel"},
      {"", ""},
      {"p:disponible", "\xE2\x97\x8F Disponible"},
      {"p:occupe", "\xE2\x97\x8F Occup\xC3\xA9"},
      {"p:ne_pas_deranger", "\xE2\x9B\x94 Ne pas d\xC3\xA9ranger"},
      {"p:absent", "\xE2\x97\xB7 Absent"},
      {"p:hors_ligne", "\xE2\x97\x8B Appara\xC3\xAEtre hors ligne"},
      {"", ""},
      {"quitter", "Quitter Orvel Soriel"},
  };
}

void montrer_fenetre(EtatBureau& bureau) {
  if (bureau.coquille) bureau.coquille->show_window();
}

// An id that matches no branch, the empty one included, does nothing.
void sur_menu_barre(Application& app, const std::string& id) {
  if (id == "quitter") {
    if (app.bureau.coquille) app.bureau.coquille->quit(0);
  } else if (id == "ouvrir") {
    montrer_fenetre(app.bureau);
  } else if (id.size() >= 2 && id.starts_with("p:")) {
    pont::emettre_texte(app.evenements, "presence_barre", id.substr(2));
  }
}

// arguments[0] is the program path, so a bare second start (size 1) is not logged. A link with
// "--reduit" beside it makes size 3: it is logged, not forwarded, and the window still comes up.
void sur_seconde_instance(Application& app, const std::vector<std::string>& arguments) {
  if (auto lien = lien_de_seconde_instance(arguments)) {
    pont::emettre_texte(app.evenements, "lien", *lien);
  } else if (arguments.size() > 1) {
    journal()->info("arguments d'un second lancement ignorés (pas un lien orvelsoriel:// unique)");
  }
  montrer_fenetre(app.bureau);
}

Lancement lancement_bureau() {
  const std::string propre = plateforme::bureau::chemin_programme();
  if (propre.empty()) return {};
  Lancement l{maj::programme_de_lancement(propre, VERSION), std::string(IDENTIFIANT)};
  // The installed tree carries the icons beside the program; the theme name serves otherwise.
  const auto dossier = std::filesystem::path(l.programme).parent_path();
  const auto fichier = dossier / "share/icons/hicolor/256x256/apps" / (std::string(IDENTIFIANT) + ".png");
  // With an error code the test does not throw on an unreadable folder; the icon then stays the
  // theme name.
  std::error_code ec;
  if (std::filesystem::is_regular_file(fichier, ec)) l.icone = fichier.string();
  return l;
}

// Takes `barre`, which is not recursive: callers must not already hold it.
bool barre_affichee(EtatBureau& bureau) {
  std::lock_guard garde(bureau.barre);
  return bureau.icone_barre && bureau.icone_barre->hosted();
}

pc::Shell::CloseAction sur_evenement_fenetre(EtatBureau& bureau) {
  if (!bureau.reduire.load()) return pc::Shell::CloseAction::close;
  // Hidden with no tray to call it back, the window could never be reached again.
  return barre_affichee(bureau) ? pc::Shell::CloseAction::hide : pc::Shell::CloseAction::minimize;
}

// Reads the tray state through barre_affichee, so it must run without `barre` held.
void garder_un_retour(EtatBureau& bureau) {
  auto* coquille = bureau.coquille;
  if (coquille && coquille->has_window() && !coquille->window_visible() && !barre_affichee(bureau))
    coquille->minimize_window();
}

bool configurer_app(Application& app, const ContexteApplication& contexte, const std::vector<std::string>& arguments,
                    std::string* erreur) {
  pc::Shell& coquille = *app.bureau.coquille;
  auto options = options_fenetre(arguments);
  options.icon = contexte.icone;
  if (!coquille.open_window(options, erreur)) return false;
  pc::mark_startup("fenêtre ouverte");

  std::string raison;
  // The callbacks hold `app` by reference, so it must outlive the tray.
  auto barre = pc::Tray::create(
      {"orvel-soriel", std::string(NOM_PRODUIT), std::string(NOM_PRODUIT),
       contexte.icone, menu_barre(), [&app](const std::string& id) { sur_menu_barre(app, id); },
       [&app] { montrer_fenetre(app.bureau); },
       [&app](bool affichee) {
         if (!affichee) garder_un_retour(app.bureau);
       }},
      &raison);
  if (!barre || !barre->hosted()) journal()->warn("icône de la barre des tâches indisponible erreur=\"{}\"", raison);
  // A tray without a host is kept too, since barre_affichee asks hosted() anew each time. The lock
  // ends with this block because garder_un_retour locks the same mutex just after; holding it
  // longer would deadlock.
  if (barre) {
    std::lock_guard garde(app.bureau.barre);
    app.bureau.icone_barre = std::move(barre);
  }
  // Started hidden ("--reduit") with no tray to show it from: minimised instead.
  garder_un_retour(app.bureau);
  pc::mark_startup("icône de la barre des tâches");

  maj::demarrer_tache_maj(app);
  pc::mark_startup("tâche de mise à jour lancée");

  const auto lancement = lancement_bureau();
  for (const auto& schema : contexte.schemas_liens) {
    if (!pc::register_scheme_handler(std::string(IDENTIFIANT), std::string(NOM_PRODUIT), schema, lancement.programme,
                                     lancement.icone, &raison)) {
      journal()->warn("enregistrement du lien orvelsoriel:// impossible erreur=\"{}\"", raison);
      // The first failure leaves the remaining schemes untried, but start-up still succeeds.
      break;
    }
  }
  pc::mark_startup("liens enregistrés");
  return true;
}

}  // namespace soriel::bureau
