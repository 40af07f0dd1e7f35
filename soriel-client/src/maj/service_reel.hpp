#pragma once
#include <chrono>

#include "maj/minisign.hpp"
#include "maj/mises_a_jour.hpp"

namespace soriel::maj {

// The update server over https (the machine's certificate store), the versioned install folder
// and the process.
class ServiceReel : public ServiceMaj {
 public:
  // The manifest answers within this; a package within `delai_paquet`.
  static constexpr std::chrono::seconds DELAI_MANIFESTE{60};
  static constexpr std::chrono::minutes DELAI_PAQUET{30};
  static constexpr std::size_t TAILLE_MAX_PAQUET = 512u << 20;

  ServiceReel(plateforme::Runtime& runtime, EtatMaj& etat, std::string version_actuelle, std::string cle_publique);

  plateforme::Tache<Resultat<std::optional<MajTrouvee>>> verifier(std::string point) override;
  plateforme::Tache<Resultat<std::string>> telecharger(MajTrouvee maj) override;
  Resultat<std::string> installer(const MajPrete& maj) override;
  std::string redemarrer(const std::string& executable) override;

 private:
  plateforme::Runtime& runtime_;
  EtatMaj& etat_;
  std::string version_actuelle_;
  std::string cle_publique_;
};

}  // namespace soriel::maj
