#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "maj/etat_maj.hpp"
#include "maj/manifeste.hpp"
#include "plateforme/runtime.hpp"
#include "pont/commandes.hpp"
#include "pont/enregistrements.hpp"
#include "pont/evenements.hpp"

namespace soriel::maj {

// What the update work asks of the outside world: the server, the disk, the process.
class ServiceMaj {
 public:
  virtual ~ServiceMaj() = default;
  // Reads the manifest at `point`: the newer version offered, none when up to date.
  virtual plateforme::Tache<Resultat<std::optional<MajTrouvee>>> verifier(std::string point) = 0;
  // The package's bytes, once their signature has been checked.
  virtual plateforme::Tache<Resultat<std::string>> telecharger(MajTrouvee maj) = 0;
  // Installs the package; answers the executable to restart into.
  virtual Resultat<std::string> installer(const MajPrete& maj) = 0;
  // Becomes that executable. Returns only on failure, with its text.
  virtual std::string redemarrer(const std::string& executable) = 0;
};

// The update check and state: what the commands and the hourly task share.
class MisesAJour {
 public:
  MisesAJour(EtatMaj& etat, pont::Emetteur& evenements, plateforme::FilPrincipal& principal, ServiceMaj& service,
             std::string version_actuelle, std::string point_defaut);

  pont::InfoMaj instantane();
  void changer_etat(std::string etat);

  // One check; an error text on failure, the state then "erreur" (whoever asked: a state left at
  // "recherche" would say a check is still running). Done at once when an update is already waiting.
  plateforme::Tache<std::optional<std::string>> verifier_mise_a_jour();

  // Installs the waiting update and restarts; answers only on failure, with its text.
  std::string installer_maj();

  // Forever: a check, then the next one `intervalle` after it ended.
  plateforme::Tache<void> tache(std::chrono::milliseconds intervalle = std::chrono::hours(1));

 private:
  plateforme::Tache<std::optional<std::string>> etapes_verification();
  std::optional<std::string> installer_et_redemarrer(const MajPrete& maj, bool depuis_principal);

  EtatMaj& etat_;
  pont::Emetteur& evenements_;
  plateforme::FilPrincipal& principal_;
  ServiceMaj& service_;
  std::string version_actuelle_;
  std::string point_defaut_;
};

// The endpoint of one check: ORVEL_SORIEL_MAJ_URL when set, else `point_defaut`; an error text
// when the address does not read or is not https.
Resultat<std::string> point_de_mise_a_jour(const std::string& point_defaut);

}  // namespace soriel::maj
