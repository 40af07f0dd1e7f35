#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <utility>

#include "plateforme/runtime.hpp"

namespace plateforme {

// A mutual-exclusion lock for tasks, held across their waits: one holder at a time, and the
// waiters get it in the order they asked. Waiting suspends the task, never its worker thread.
class VerrouFifo {
 public:
  // Proof of holding the lock; releasing it hands the lock to the next waiter.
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

  VerrouFifo() = default;
  VerrouFifo(const VerrouFifo&) = delete;
  VerrouFifo& operator=(const VerrouFifo&) = delete;

  Tache<Garde> verrouiller() {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) {
          Attente attente{boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                          Gestionnaire(std::move(handler))};
          std::unique_lock garde(mutex_);
          if (!pris_) {
            pris_ = true;
            garde.unlock();
            reveiller(std::move(attente));
            return;
          }
          attentes_.push_back(std::move(attente));
        },
        boost::asio::use_awaitable);
    co_return Garde(*this);
  }

  // How many tasks wait for it (for tests, not for deciding anything).
  std::size_t en_attente() const {
    std::lock_guard garde(mutex_);
    return attentes_.size();
  }

 private:
  using Gestionnaire = boost::asio::any_completion_handler<void()>;
  struct Attente {
    boost::asio::any_io_executor executeur;
    Gestionnaire gestionnaire;
  };

  // The lock passes straight to the first waiter, so nobody arriving later can overtake it.
  void rendre() {
    std::unique_lock garde(mutex_);
    if (attentes_.empty()) {
      pris_ = false;
      return;
    }
    Attente suivante = std::move(attentes_.front());
    attentes_.pop_front();
    garde.unlock();
    reveiller(std::move(suivante));
  }

  // Always through the waiter's executor: the releasing task must not run the next holder inline.
  static void reveiller(Attente attente) {
    auto executeur = attente.executeur;
    boost::asio::post(executeur, [g = std::move(attente.gestionnaire)]() mutable { std::move(g)(); });
  }

  mutable std::mutex mutex_;
  bool pris_ = false;
  std::deque<Attente> attentes_;
};

}  // namespace plateforme
