/*
 * Sends named events to the page. Each emitter builds a JSON value, and one shared helper writes
 * it as text and passes it to the emitter interface. The emitters return nothing, so callers
 * cannot learn whether an event arrived.
 */
#include "pont/evenements.hpp"

namespace soriel::pont {
namespace {

// A template because payloads come as Json or JsonOrdonne, each with its own ecrire overload. The
// bool from emettre is ignored on purpose: false only means that nothing took the event.
template <class J>
void envoyer(Emetteur& e, std::string_view evenement, const J& charge) {
  try {
    e.emettre(evenement, ecrire(charge));
  } catch (const std::exception&) {
    // A payload that cannot be written is dropped like any undeliverable event.
  }
}

}  // namespace

void emettre_participants(Emetteur& e, const std::vector<ParticipantSalle>& liste) {
  envoyer(e, "participants", serialiser_participants(liste));
}
void emettre_texte(Emetteur& e, std::string_view evenement, std::string_view texte) {
  // The text becomes a JSON string, so ok is sent as "ok" with its quotes. Invalid UTF-8 is
  // replaced when written rather than raising an error.
  envoyer(e, evenement, Json(std::string(texte)));
}
void emettre_connexion(Emetteur& e, std::string_view texte) { emettre_texte(e, "connexion", texte); }
void emettre_booleen(Emetteur& e, std::string_view evenement, bool valeur) { envoyer(e, evenement, Json(valeur)); }
void emettre_valeur(Emetteur& e, std::string_view evenement, const Json& valeur) { envoyer(e, evenement, valeur); }
void emettre_niveau(Emetteur& e, const ChargeNiveau& niveau) { envoyer(e, "niveau", serialiser_niveau(niveau)); }
void emettre_muet(Emetteur& e, const ChargeMuet& muet) { envoyer(e, "muet", serialiser_muet(muet)); }
void emettre_reaction(Emetteur& e, const ChargeReaction& reaction) {
  envoyer(e, "reaction", serialiser_reaction(reaction));
}
void emettre_maj(Emetteur& e, const InfoMaj& info) { envoyer(e, "maj", serialiser_info_maj(info)); }

}  // namespace soriel::pont
