#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "soriel_commun/resultat.hpp"

namespace soriel::commun {

// The media ticket of a conference, handed by the page unchanged to `rejoindre`.
struct ReponseJeton {
  std::string jeton;
  std::string url_livekit;
  std::string identite;
  std::string salle;
  bool operator==(const ReponseJeton&) const = default;
};

// The server's error answer.
struct ReponseErreur {
  std::string erreur;
};

// The server's answer to entering a conference and to the waiting-room poll.
struct ReponseEntrer {
  std::string jeton_participant;
  std::string identite;
  bool hote = false;
  std::optional<std::string> titre;
  std::string statut;
  std::optional<ReponseJeton> livekit;  // present once admitted
};

// Object form (unknown keys skipped) or array form of exactly four strings.
Resultat<ReponseJeton> lire_reponse_jeton(const nlohmann::json& valeur);

// The whole body must be one JSON document; on failure the caller falls back to the raw text.
Resultat<ReponseErreur> lire_reponse_erreur(std::string_view corps);

Resultat<ReponseEntrer> lire_reponse_entrer(const nlohmann::json& valeur);

}  // namespace soriel::commun
