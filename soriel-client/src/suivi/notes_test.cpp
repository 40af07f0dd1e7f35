/*
 * Guards one JSON object with a mutex; copie returns a separate value, so callers can read it
 * without the lock.
 */
#include "suivi/notes_test.hpp"

namespace soriel::suivi {

void NotesTest::ajouter_note(std::string cle, pont::Json valeur) {
  std::lock_guard garde(verrou_);
  notes_[std::move(cle)] = std::move(valeur);
}

pont::Json NotesTest::copie() const {
  std::lock_guard garde(verrou_);
  return notes_;
}

NotesTest& notes_processus() {
  static NotesTest notes;
  return notes;
}

}  // namespace soriel::suivi
