/*
 * Keeps the state file current: a join hands over its record through suivre_conference, and one
 * endless coroutine picks up the latest path and record at each tick, turns them into text and
 * passes the write to the runtime's blocking side. The two meet only in the Partage block, under
 * its mutex.
 */
#include "suivi/ecrivain_etat.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>

#include "fichiers/disque.hpp"

namespace soriel::suivi {

EcrivainEtat::EcrivainEtat(plateforme::Runtime& runtime, NotesTest& notes, std::chrono::milliseconds periode)
    : runtime_(runtime), notes_(notes), periode_(periode) {}

void EcrivainEtat::suivre(std::string chemin, HandleSuivi suivi) {
  {
    std::lock_guard garde(partage_->verrou);
    partage_->chemin = std::move(chemin);
    partage_->suivi = std::move(suivi);
  }
  // Launched after the block is filled, because the first pass already dereferences the record.
  // The coroutine shares ownership of the block but holds the runtime and the notes by reference,
  // so both must outlive it.
  std::call_once(lance_, [this] { runtime_.lancer(boucle(runtime_, notes_, periode_, partage_)); });
}

plateforme::Tache<void> EcrivainEtat::boucle(plateforme::Runtime& runtime, NotesTest& notes,
                                             std::chrono::milliseconds periode, std::shared_ptr<Partage> partage) {
  boost::asio::steady_timer minuterie(co_await boost::asio::this_coro::executor);
  // Deadlines follow each other by one period from the first: a tick missed during a slow write
  // comes at once afterwards.
  auto echeance = std::chrono::steady_clock::now();
  for (;;) {
    minuterie.expires_at(echeance);
    co_await minuterie.async_wait(boost::asio::use_awaitable);
    // With a 1 s period, a first write lasting 2.5 s leaves the ticks due at 1 s and 2 s to run
    // back to back.
    echeance += periode;

    std::string chemin;
    HandleSuivi suivi;
    {
      // Copying both under one lock keeps a path with its own record, and suivre never waits for
      // the disk.
      std::lock_guard garde(partage->verrou);
      chemin = partage->chemin;
      suivi = partage->suivi;
    }
    std::string texte = suivi->texte_avec_notes(notes);
    // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
    auto ecrire = [chemin = std::move(chemin), texte = std::move(texte)] {
      return fichiers::remplacer_contenu(chemin, texte, 0600);
    };
    co_await runtime.bloquant(std::move(ecrire));
  }
}

std::optional<std::string> chemin_fichier_etat() {
  const char* valeur = std::getenv("ORVEL_SORIEL_ETAT");
  if (!valeur) return std::nullopt;
  return std::string(valeur);
}

void suivre_conference(plateforme::Runtime& runtime, HandleSuivi suivi) {
  auto chemin = chemin_fichier_etat();
  if (!chemin) return;
  static EcrivainEtat ecrivain(runtime, notes_processus());
  ecrivain.suivre(std::move(*chemin), std::move(suivi));
}

}  // namespace soriel::suivi
