/*
 * Turns the bridge's records into JSON values, with small writers reused by the larger ones: a
 * list calls the writer of its element. Nothing is shared or kept between calls. Members appear in
 * the order they are assigned, so moving a line changes the text the page receives.
 */
#include "pont/enregistrements.hpp"

namespace soriel::pont {

JsonOrdonne serialiser_main_depuis(std::uint64_t ms) { return ms; }

JsonOrdonne serialiser_participant(const ParticipantSalle& p) {
  JsonOrdonne j;
  j["identite"] = p.identite;
  j["nom"] = p.nom;
  j["role"] = p.role;
  j["main"] = p.main;
  // Written even when the hand is down, with whatever the record holds, 0 by default.
  j["main_depuis"] = serialiser_main_depuis(p.main_depuis);
  return j;
}

JsonOrdonne serialiser_participants(const std::vector<ParticipantSalle>& liste) {
  // A default-constructed value is null, so the explicit array makes an empty list come out as []
  // instead.
  JsonOrdonne j = JsonOrdonne::array();
  for (const auto& p : liste) j.push_back(serialiser_participant(p));
  return j;
}

JsonOrdonne serialiser_reaction(const ChargeReaction& r) {
  JsonOrdonne j;
  j["identite"] = r.identite;
  j["emoji"] = r.emoji;
  return j;
}

JsonOrdonne serialiser_muet(const ChargeMuet& m) {
  JsonOrdonne j;
  j["identite"] = m.identite;
  j["sorte"] = m.sorte;
  j["muet"] = m.muet;
  return j;
}

JsonOrdonne serialiser_niveau(const ChargeNiveau& n) {
  JsonOrdonne j;
  j["identite"] = n.identite;
  // A plain widening to double would print 0.1f as 0.10000000149011612; f32 makes it print as 0.1.
  j["niveau"] = f32(n.niveau);
  return j;
}

Json serialiser_retranscription(const EtatRetranscription& e) {
  // These two keys are already in alphabetical order, so sorting them by name would give the same
  // text.
  return Json{{"actif", e.actif}, {"sous_titres", e.sous_titres}};
}

JsonOrdonne serialiser_info_maj(const InfoMaj& info) {
  JsonOrdonne j;
  j["version_actuelle"] = info.version_actuelle;
  j["etat"] = info.etat;
  // Both branches are wrapped because the conditional operator needs one common type.
  j["version_prete"] = info.version_prete ? JsonOrdonne(*info.version_prete) : JsonOrdonne(nullptr);
  return j;
}

JsonOrdonne serialiser_peripherique(const Peripherique& p) {
  JsonOrdonne j;
  j["id"] = p.id;
  j["nom"] = p.nom;
  return j;
}

JsonOrdonne serialiser_peripheriques(const ListePeripheriques& liste) {
  auto tableau = [](const std::vector<Peripherique>& v) {
    JsonOrdonne t = JsonOrdonne::array();
    for (const auto& p : v) t.push_back(serialiser_peripherique(p));
    return t;
  };
  JsonOrdonne j;
  j["cameras"] = tableau(liste.cameras);
  j["micros"] = tableau(liste.micros);
  j["haut_parleurs"] = tableau(liste.haut_parleurs);
  return j;
}

}  // namespace soriel::pont
