#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "plateforme/runtime.hpp"

namespace plateforme {

// A mutual-exclusion lock for tasks, held across their waits: one holder at a time, and the lock
// goes to the places in line in the order they were taken. Waiting suspends the task, never its
// worker thread.
class VerrouFifo {
  struct Place {
    bool accordee = false;
    bool abandonnee = false;
    std::optional<std::pair<boost::asio::any_io_executor, boost::asio::any_completion_handler<void()>>> attente;
  };

 public:
  // Proof of holding the lock; releasing it hands the lock to the next place in line.
  class Garde {
   public:
    Garde() = default;
    explicit Garde(VerrouFifo& verrou) : verrou_(&verrou) {}
    Garde(Garde&& autre) noexcept : verrou_(std::exchange(autre.verrou_, nullptr)) {}
    Garde& operator=(Garde&& autre) noexcept {
      if (this != &autre) {
        liberer();
        verrou_ = std::exchange(autre.verrou_, nullptr);
      }
      return *this;
    }
    ~Garde() { liberer(); }
    void liberer() {
      if (verrou_) std::exchange(verrou_, nullptr)->rendre();
    }

   private:
    VerrouFifo* verrou_ = nullptr;
  };

  // A place in line, taken at once (by a command as it arrives, before its task runs on whichever
  // worker); `attendre` then waits for the lock. Dropped unused, it gives up its turn.
  class Rang {
   public:
    Rang(Rang&& autre) noexcept : verrou_(std::exchange(autre.verrou_, nullptr)), place_(std::move(autre.place_)) {}
    Rang& operator=(Rang&&) = delete;
    ~Rang() {
      if (verrou_) verrou_->abandonner(place_);
    }

    Tache<Garde> attendre() {
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
          [this](auto gestionnaire) {
            auto executeur = boost::asio::get_associated_executor(gestionnaire, boost::asio::system_executor());
            boost::asio::any_completion_handler<void()> g(std::move(gestionnaire));
            std::unique_lock garde(verrou_->mutex_);
            if (place_->accordee) {
              garde.unlock();
              reveiller(std::move(executeur), std::move(g));
              return;
            }
            place_->attente.emplace(std::move(executeur), std::move(g));
          },
          boost::asio::use_awaitable);
      co_return Garde(*std::exchange(verrou_, nullptr));
    }

   private:
    friend class VerrouFifo;
    Rang(VerrouFifo& verrou, std::shared_ptr<Place> place) : verrou_(&verrou), place_(std::move(place)) {}
    VerrouFifo* verrou_;
    std::shared_ptr<Place> place_;
  };

  VerrouFifo() = default;
  VerrouFifo(const VerrouFifo&) = delete;
  VerrouFifo& operator=(const VerrouFifo&) = delete;

  Rang prendre_rang() {
    auto place = std::make_shared<Place>();
    std::lock_guard garde(mutex_);
    if (!pris_) {
      pris_ = true;
      place->accordee = true;
    } else {
      file_.push_back(place);
    }
    return Rang(*this, std::move(place));
  }

  // A place taken now and waited for at once.
  Tache<Garde> verrouiller() {
    Rang rang = prendre_rang();
    co_return co_await rang.attendre();
  }

  // How many places wait in line (for tests, not for deciding anything).
  std::size_t en_attente() const {
    std::lock_guard garde(mutex_);
    std::size_t n = 0;
    for (const auto& p : file_) n += !p->abandonnee;
    return n;
  }

 private:
  // The lock passes straight to the first place still in line, so nobody can overtake it.
  void rendre() {
    std::unique_lock garde(mutex_);
    while (!file_.empty()) {
      auto place = std::move(file_.front());
      file_.pop_front();
      if (place->abandonnee) continue;
      place->accordee = true;
      if (place->attente) {
        auto [executeur, gestionnaire] = std::move(*place->attente);
        place->attente.reset();
        garde.unlock();
        reveiller(std::move(executeur), std::move(gestionnaire));
      }
      return;
    }
    pris_ = false;
  }

  void abandonner(const std::shared_ptr<Place>& place) {
    std::unique_lock garde(mutex_);
    if (place->accordee) {
      garde.unlock();
      rendre();
      return;
    }
    place->abandonnee = true;
    place->attente.reset();
  }

  // Always through the waiter's executor: the releasing task must not run the next holder inline.
  static void reveiller(boost::asio::any_io_executor executeur, boost::asio::any_completion_handler<void()> g) {
    boost::asio::post(executeur, [g = std::move(g)]() mutable { std::move(g)(); });
  }

  mutable std::mutex mutex_;
  bool pris_ = false;
  std::deque<std::shared_ptr<Place>> file_;
};

}  // namespace plateforme
