#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "pont/enregistrements.hpp"

namespace soriel::pont {

// Delivers one named event with its JSON payload to the page; callable from any thread, returns
// at once. The shell provides it; false when nothing could take the event.
class Emetteur {
 public:
  virtual ~Emetteur() = default;
  virtual bool emettre(std::string_view evenement, std::string charge_json) = 0;
};

// Emitters drop failures: a page that is not listening must never stop the native side.
void emettre_participants(Emetteur& e, const std::vector<ParticipantSalle>& liste);
void emettre_texte(Emetteur& e, std::string_view evenement, std::string_view texte);
void emettre_connexion(Emetteur& e, std::string_view texte);
void emettre_booleen(Emetteur& e, std::string_view evenement, bool valeur);
void emettre_valeur(Emetteur& e, std::string_view evenement, const Json& valeur);
void emettre_niveau(Emetteur& e, const ChargeNiveau& niveau);
void emettre_muet(Emetteur& e, const ChargeMuet& muet);
void emettre_reaction(Emetteur& e, const ChargeReaction& reaction);
void emettre_maj(Emetteur& e, const InfoMaj& info);

}  // namespace soriel::pont
