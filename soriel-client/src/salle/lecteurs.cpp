/*
 * Reads the room's participants and metadata into the records the page receives. Participants are
 * filtered, converted and sorted by name; metadata is parsed as a JSON object and its switches
 * picked out. Unreadable input gives a default, not an error.
 */
#include "salle/lecteurs.hpp"

#include <algorithm>
#include <limits>

#include "pont/json.hpp"
#include "salle/signaux.hpp"

namespace soriel::salle {

namespace lk = plateforme::livekit;

namespace {

// A missing attribute and an empty one look the same to callers.
std::string attribut(const lk::Attributes& attributs, std::string_view cle) {
  const auto trouve = attributs.find(std::string(cle));
  return trouve == attributs.end() ? std::string() : trouve->second;
}

// The metadata as a JSON object, none when it is not one.
std::optional<pont::Json> objet_metadonnees(std::string_view metadonnees) {
  auto lu = pont::lire_json_exterieur(metadonnees);
  if (!lu || !lu->is_object()) return std::nullopt;
  return std::move(lu).valeur();
}

// A value of another type, such as 1 or "true", counts as missing.
bool booleen(const pont::Json& objet, std::string_view cle, bool defaut) {
  const auto trouve = objet.find(cle);
  return trouve != objet.end() && trouve->is_boolean() ? trouve->get<bool>() : defaut;
}

}  // namespace

std::uint64_t lire_main_depuis(std::string_view texte) {
  // Only one "+" is removed: "++5" gives 0, because the second one is not a digit.
  if (texte.starts_with('+')) texte.remove_prefix(1);
  if (texte.empty()) return 0;
  std::uint64_t valeur = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : texte) {
    if (c < '0' || c > '9') return 0;
    const auto chiffre = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. The maximum ends
    // in 5: with 1844674407370955161 read so far, a final 5 passes, but a 6 lowers the bound to
    // 1844674407370955160 and gives 0.
    if (valeur > (max - chiffre) / 10) return 0;
    valeur = valeur * 10 + chiffre;
  }
  return valeur;
}

std::optional<pont::ParticipantSalle> participant_distant(const lk::ParticipantInfo& participant) {
  if (participant.kind == lk::ParticipantKind::egress || participant.kind == lk::ParticipantKind::agent)
    return std::nullopt;
  const std::string main = attribut(participant.attributes, signaux::ATTRIBUT_MAIN);
  // Any non-empty text raises the hand, even one that is no time: "abc" gives a raised hand with
  // time 0.
  return pont::ParticipantSalle{participant.identity, participant.name,
                                attribut(participant.attributes, signaux::ATTRIBUT_ROLE), !main.empty(),
                                lire_main_depuis(main)};
}

std::vector<pont::ParticipantSalle> liste_participants(const std::vector<lk::ParticipantInfo>& copie) {
  std::vector<pont::ParticipantSalle> liste;
  liste.reserve(copie.size());
  for (const auto& participant : copie)
    if (auto record = participant_distant(participant)) liste.push_back(std::move(*record));
  // std::string compares as unsigned bytes: every upper-case ASCII letter before any lower-case one.
  std::stable_sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) { return a.nom < b.nom; });
  return liste;
}

std::vector<pont::ParticipantSalle> liste_participants_triee(const lk::Room& salle) {
  return liste_participants(salle.remote_participants());
}

bool lire_enregistrement(std::string_view metadonnees, bool defaut) {
  const auto objet = objet_metadonnees(metadonnees);
  // Empty or malformed metadata falls back to `defaut`, as does an object without the boolean.
  return objet ? booleen(*objet, signaux::META_ENREGISTREMENT, defaut) : defaut;
}

pont::EtatRetranscription lire_retranscription(std::string_view metadonnees) {
  const auto objet = objet_metadonnees(metadonnees);
  if (!objet) return {};
  return {booleen(*objet, signaux::META_RETRANSCRIPTION, false), booleen(*objet, signaux::META_SOUS_TITRES, false)};
}

}  // namespace soriel::salle
