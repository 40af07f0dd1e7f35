#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plateforme/runtime.hpp"
#include "suivi/etat_suivi.hpp"
#include "suivi/notes_test.hpp"

namespace soriel::suivi {

// The state-file writer: every period it copies the notes into the followed record and replaces
// the whole file with it (mode 0600, by rename, so a reader never sees it half-written). One per
// process: each join hands it its own record, and it goes on rewriting the last one after the
// conference ends. A write that fails is retried at the next tick without a word.
class EcrivainEtat {
 public:
  EcrivainEtat(plateforme::Runtime& runtime, NotesTest& notes,
               std::chrono::milliseconds periode = std::chrono::seconds(1));

  // From now on the file at `chemin` shows `suivi`. The first call starts the task, whose first
  // write comes at once; later calls only change what it writes.
  void suivre(std::string chemin, HandleSuivi suivi);

 private:
  struct Partage {
    std::mutex verrou;
    std::string chemin;
    HandleSuivi suivi;
  };
  static plateforme::Tache<void> boucle(plateforme::Runtime& runtime, NotesTest& notes,
                                        std::chrono::milliseconds periode, std::shared_ptr<Partage> partage);

  plateforme::Runtime& runtime_;
  NotesTest& notes_;
  std::chrono::milliseconds periode_;
  std::shared_ptr<Partage> partage_ = std::make_shared<Partage>();
  std::once_flag lance_;
};

// The path of ORVEL_SORIEL_ETAT when the variable is present at all (the empty value included).
std::optional<std::string> chemin_fichier_etat();

// What the join does with its new record: when ORVEL_SORIEL_ETAT is present, the process's one
// writer follows this record.
void suivre_conference(plateforme::Runtime& runtime, HandleSuivi suivi);

}  // namespace soriel::suivi
