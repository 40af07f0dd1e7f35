#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pont/enregistrements.hpp"
#include "pont/json.hpp"

namespace soriel::suivi {

class NotesTest;

struct EntreeVideo {
  std::uint64_t images = 0;
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
};

struct EntreeAudio {
  std::uint64_t trames = 0;
  float crete = 0.0f;
};

// What an automated run learns about one joined conference. The maps are ordered by key (byte
// order), as the state file shows them.
struct EtatSuivi {
  std::string identite;
  std::string salle;
  bool mode_test = false;
  std::map<std::string, std::string> participants;
  std::map<std::string, EntreeVideo> video;
  std::map<std::string, EntreeAudio> audio;
  pont::Json interface = pont::Json::object();
};

// One conference's record as the join, the room's event loop, the remote media tasks and the
// state-file writer share it. Each update holds the lock for a look-up and a few assignments.
class SuiviConference {
 public:
  SuiviConference(std::string identite, std::string salle, bool mode_test);

  // One received remote video frame of `source` (an identity, or identity + "#ecran").
  void compter_image_video(std::string_view source, std::uint32_t largeur, std::uint32_t hauteur);
  // One received remote audio frame; a NaN level still counts its frame.
  void compter_trame_audio(std::string_view identite, float niveau);
  // The remote participants now in the room; for an identity listed twice the later entry wins.
  void remplacer_participants(const std::vector<pont::ParticipantSalle>& liste);

  EtatSuivi copie() const;
  // Takes a fresh copy of the notes into `interface` and writes the record as the state file's text.
  std::string texte_avec_notes(const NotesTest& notes);

 private:
  mutable std::mutex verrou_;
  EtatSuivi etat_;
};

using HandleSuivi = std::shared_ptr<SuiviConference>;

// The state file's text: indented JSON, members in declared order, maps in key order, no final
// line break.
std::string ecrire_etat_suivi(const EtatSuivi& etat);

}  // namespace soriel::suivi
