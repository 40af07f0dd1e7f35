/*
 * Declares plain data records and the free functions that convert them to JSON. Native code fills
 * a record and a writer turns it into a value ready to be sent as text. The writers use the member
 * names as JSON keys, so a renamed member and its key need to be considered together with the page
 * that reads them.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pont/json.hpp"

// The records that cross the bridge, and their JSON writers (members in declared order).
namespace soriel::pont {

struct ParticipantSalle {
  std::string identite;
  std::string nom;
  std::string role;
  bool main = false;
  std::uint64_t main_depuis = 0;  // ms since the epoch when the hand was raised
};

struct ChargeReaction {
  std::string identite;
  std::string emoji;
};

struct ChargeMuet {
  std::string identite;
  std::string sorte;  // "audio" or "video"
  bool muet = false;
};

struct ChargeNiveau {
  std::string identite;
  // A NaN or infinite level has no JSON number and crosses as null.
  float niveau = 0;
};

struct EtatRetranscription {
  bool actif = false;
  bool sous_titres = false;
};

struct InfoMaj {
  std::string version_actuelle;
  std::string etat;
  // When empty, the key is still written, with null as its value.
  std::optional<std::string> version_prete;
};

struct Peripherique {
  std::string id;
  std::string nom;
};

struct ListePeripheriques {
  std::vector<Peripherique> cameras;
  std::vector<Peripherique> micros;
  std::vector<Peripherique> haut_parleurs;
};

JsonOrdonne serialiser_main_depuis(std::uint64_t ms);
JsonOrdonne serialiser_participant(const ParticipantSalle& p);
JsonOrdonne serialiser_participants(const std::vector<ParticipantSalle>& liste);
JsonOrdonne serialiser_reaction(const ChargeReaction& r);
JsonOrdonne serialiser_muet(const ChargeMuet& m);
JsonOrdonne serialiser_niveau(const ChargeNiveau& n);
// Returns Json where the other writers return JsonOrdonne, so a caller that names the type must
// tell them apart.
Json serialiser_retranscription(const EtatRetranscription& e);
JsonOrdonne serialiser_info_maj(const InfoMaj& info);
JsonOrdonne serialiser_peripherique(const Peripherique& p);
JsonOrdonne serialiser_peripheriques(const ListePeripheriques& liste);

}  // namespace soriel::pont
