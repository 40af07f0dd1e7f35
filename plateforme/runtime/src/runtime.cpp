#include "plateforme/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace plateforme {

using namespace std::chrono_literals;

PoolElastique::PoolElastique(std::size_t maximum, std::chrono::milliseconds inactivite)
    : maximum_(std::max<std::size_t>(maximum, 1)), inactivite_(inactivite) {}

PoolElastique::~PoolElastique() { arreter(); }

void PoolElastique::poster(std::function<void()> travail) {
  std::unique_lock verrou(mutex_);
  if (arret_) return;
  joindre_finis(verrou);
  file_.push_back(std::move(travail));
  // A thread is started only when none is free for this work: blocked callers each hold theirs.
  if (libres_ >= file_.size() || fils_.size() >= maximum_) {
    reveil_.notify_one();
    return;
  }
  fils_.emplace_back([this] { boucle(); });
}

std::size_t PoolElastique::fils() const {
  std::lock_guard verrou(mutex_);
  return fils_.size() - finis_.size();
}

void PoolElastique::boucle() {
  std::unique_lock verrou(mutex_);
  for (;;) {
    ++libres_;
    const bool reveille = reveil_.wait_for(verrou, inactivite_, [this] { return arret_ || !file_.empty(); });
    --libres_;
    if (arret_ || !reveille) break;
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
  }
  reveil_.notify_all();
  for (auto& t : tous) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // stopped from one of its own calls: this thread ends when that call returns
    else
      t.join();
  }
}

Runtime::Runtime(std::size_t ouvriers, std::size_t bloquants) : ouvriers_(ouvriers), bloquants_(bloquants, 10s) {}

Runtime::~Runtime() { arreter(); }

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
  ouvriers_.stop();
  ouvriers_.join();
}

}  // namespace plateforme
