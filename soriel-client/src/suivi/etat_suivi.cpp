/*
 * Gathers one conference's counters and participants under a single mutex, then renders them as
 * JSON. The updates come from several tasks, and texte_avec_notes builds its text with the lock
 * still held, so the file shows one consistent moment.
 */
#include "suivi/etat_suivi.hpp"

#include <cmath>

#include "suivi/notes_test.hpp"

namespace soriel::suivi {

using pont::JsonOrdonne;

SuiviConference::SuiviConference(std::string identite, std::string salle, bool mode_test) {
  etat_.identite = std::move(identite);
  etat_.salle = std::move(salle);
  etat_.mode_test = mode_test;
}

void SuiviConference::compter_image_video(std::string_view source, std::uint32_t largeur, std::uint32_t hauteur) {
  std::lock_guard garde(verrou_);
  // The first frame of a source creates its entry at zero. The count adds up while the size is the
  // latest: 640x360 then 1280x720 gives images 2 at 1280x720.
  auto& entree = etat_.video[std::string(source)];
  ++entree.images;
  entree.largeur = largeur;
  entree.hauteur = hauteur;
}

void SuiviConference::compter_trame_audio(std::string_view identite, float niveau) {
  std::lock_guard garde(verrou_);
  auto& entree = etat_.audio[std::string(identite)];
  ++entree.trames;
  // Levels 0.2, NaN, 0.5 and 0.3 leave trames at 4 and crete at 0.5.
  if (!std::isnan(niveau) && niveau > entree.crete) entree.crete = niveau;
}

void SuiviConference::remplacer_participants(const std::vector<pont::ParticipantSalle>& liste) {
  // Built before locking, so copying the names doesn't hold up the frame counters. The swap drops
  // whoever is absent from the list, while their video and audio entries stay.
  std::map<std::string, std::string> participants;
  for (const auto& p : liste) participants[p.identite] = p.nom;
  std::lock_guard garde(verrou_);
  etat_.participants = std::move(participants);
}

EtatSuivi SuiviConference::copie() const {
  std::lock_guard garde(verrou_);
  return etat_;
}

std::string SuiviConference::texte_avec_notes(const NotesTest& notes) {
  std::lock_guard garde(verrou_);
  // Takes the notes' mutex while holding this one; NotesTest never locks a record, so the two
  // can't deadlock.
  etat_.interface = notes.copie();
  return ecrire_etat_suivi(etat_);
}

std::string ecrire_etat_suivi(const EtatSuivi& etat) {
  JsonOrdonne participants = JsonOrdonne::object();
  for (const auto& [identite, nom] : etat.participants) participants[identite] = nom;
  JsonOrdonne video = JsonOrdonne::object();
  for (const auto& [source, e] : etat.video)
    video[source] = {{"images", e.images}, {"largeur", e.largeur}, {"hauteur", e.hauteur}};
  JsonOrdonne audio = JsonOrdonne::object();
  for (const auto& [identite, e] : etat.audio) audio[identite] = {{"trames", e.trames}, {"crete", pont::f32(e.crete)}};

  // The order of these assignments is the order of the members in the file.
  JsonOrdonne racine = JsonOrdonne::object();
  racine["identite"] = etat.identite;
  racine["salle"] = etat.salle;
  racine["mode_test"] = etat.mode_test;
  racine["participants"] = std::move(participants);
  racine["video"] = std::move(video);
  racine["audio"] = std::move(audio);
  racine["interface"] = pont::valeur_generale(etat.interface);
  // A text that is not valid UTF-8 is written with replacement characters, so the file stays JSON.
  return racine.dump(2, ' ', false, JsonOrdonne::error_handler_t::replace);
}

}  // namespace soriel::suivi
