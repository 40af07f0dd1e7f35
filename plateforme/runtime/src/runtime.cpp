#include "plateforme/runtime.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

namespace plateforme {

using namespace std::chrono_literals;

PoolElastique::PoolElastique(std::size_t maximum, std::chrono::milliseconds inactivite)
    : maximum_(std::max<std::size_t>(maximum, 1)), inactivite_(inactivite) {
  sem_init(&jetons_, 0, 0);
}

PoolElastique::~PoolElastique() {
  arreter();
  sem_destroy(&jetons_);
}

void PoolElastique::poster(std::function<void()> travail) {
  std::unique_lock verrou(mutex_);
  if (arret_) return;
  joindre_finis(verrou);
  file_.push_back(std::move(travail));
  // A thread is started only when none is free for this work: blocked callers each hold theirs.
  // At the maximum, the work waits for the first thread to finish what it holds.
  if (libres_ >= file_.size()) {
    sem_post(&jetons_);
    return;
  }
  if (fils_.size() < maximum_) fils_.emplace_back([this] { boucle(); });
}

std::size_t PoolElastique::fils() const {
  std::lock_guard verrou(mutex_);
  return fils_.size() - finis_.size();
}

// A token may outlive the work it announced (a busy thread took it first): the loop looks at the
// queue again and, finding it empty, sleeps on.
bool PoolElastique::attendre_jeton() {
  timespec fin{};
  clock_gettime(CLOCK_MONOTONIC, &fin);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(inactivite_).count() + fin.tv_nsec;
  fin.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  fin.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  for (;;) {
    if (sem_clockwait(&jetons_, CLOCK_MONOTONIC, &fin) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void PoolElastique::boucle() {
  std::unique_lock verrou(mutex_);
  for (;;) {
    if (arret_) break;
    if (file_.empty()) {
      ++libres_;
      verrou.unlock();
      const bool reveille = attendre_jeton();
      verrou.lock();
      --libres_;
      if (!reveille && file_.empty() && !arret_) break;
      continue;
    }
    auto travail = std::move(file_.front());
    file_.pop_front();
    verrou.unlock();
    try {
      travail();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "appel bloquant interrompu par une exception : %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "appel bloquant interrompu par une exception inconnue\n");
    }
    travail = nullptr;  // what it held goes here, not under the lock
    verrou.lock();
  }
  // Idle too long: the next poster (or arreter) joins this thread once it has returned.
  finis_.push_back(std::this_thread::get_id());
}

void PoolElastique::joindre_finis(std::unique_lock<std::mutex>& verrou) {
  if (finis_.empty()) return;
  std::vector<std::thread> a_joindre;
  for (auto id : finis_) {
    auto it = std::find_if(fils_.begin(), fils_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == fils_.end()) continue;
    a_joindre.push_back(std::move(*it));
    fils_.erase(it);
  }
  finis_.clear();
  verrou.unlock();
  for (auto& t : a_joindre) t.join();  // they hold no lock: each has left its loop
  verrou.lock();
}

void PoolElastique::arreter() {
  std::vector<std::thread> tous;
  {
    std::lock_guard verrou(mutex_);
    arret_ = true;
    file_.clear();
    tous.swap(fils_);
    finis_.clear();
    for (std::size_t i = 0; i < libres_; ++i) sem_post(&jetons_);
  }
  for (auto& t : tous) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // stopped from one of its own calls: this thread ends when that call returns
    else
      t.join();
  }
}

Runtime::Runtime(std::size_t ouvriers, std::size_t bloquants) : bloquants_(bloquants, 10s) {
  for (std::size_t i = 0; i < std::max<std::size_t>(ouvriers, 1); ++i) {
    auto ouvrier = std::make_unique<Ouvrier>();
    // The reactor exists before the loop runs: an idle loop then sleeps in it, where a post reaches
    // it through an event descriptor, and never on the scheduler's condition variable.
    boost::asio::steady_timer amorce(ouvrier->boucle);
    ouvrier->fil = std::thread([b = &ouvrier->boucle] { b->run(); });
    ouvriers_.push_back(std::move(ouvrier));
  }
}

Runtime::~Runtime() { arreter(); }

boost::asio::any_io_executor Runtime::executeur() {
  return ouvriers_[suivant_.fetch_add(1, std::memory_order_relaxed) % ouvriers_.size()]->boucle.get_executor();
}

void Runtime::lancer(Tache<void> tache) {
  boost::asio::co_spawn(executeur(), std::move(tache), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "tâche interrompue par une exception : %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "tâche interrompue par une exception inconnue\n");
    }
  });
}

void Runtime::arreter() {
  bloquants_.arreter();
  for (auto& o : ouvriers_) {
    o->garde.reset();
    o->boucle.stop();
  }
  for (auto& o : ouvriers_) {
    if (!o->fil.joinable()) continue;
    if (o->fil.get_id() == std::this_thread::get_id())
      o->fil.detach();  // stopped from one of its own handlers: the thread ends when it returns
    else
      o->fil.join();
  }
}

}  // namespace plateforme
