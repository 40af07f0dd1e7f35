#pragma once
#include <map>
#include <mutex>
#include <string>

#include "pont/json.hpp"

namespace soriel::suivi {

// The automation notes: named JSON values that the page and the media effects leave for an
// automated run to read in the state file. A key keeps its latest value; nothing is ever removed.
class NotesTest {
 public:
  void ajouter_note(std::string cle, pont::Json valeur);
  // The whole map as one JSON object, members in key order.
  pont::Json copie() const;

 private:
  mutable std::mutex verrou_;
  pont::Json notes_ = pont::Json::object();
};

// The notes of this process, alive from start-up to exit.
NotesTest& notes_processus();

inline void ajouter_note(std::string cle, pont::Json valeur) {
  notes_processus().ajouter_note(std::move(cle), std::move(valeur));
}

}  // namespace soriel::suivi
