#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace plateforme {

template <class T>
using Tache = boost::asio::awaitable<T>;

// Threads for calls that block, started as the work comes and ended once idle: a program at rest
// keeps only the threads its long-polls hold, a busy one gets up to `maximum` at once.
class PoolElastique {
 public:
  PoolElastique(std::size_t maximum, std::chrono::milliseconds inactivite);
  ~PoolElastique();
  PoolElastique(const PoolElastique&) = delete;
  PoolElastique& operator=(const PoolElastique&) = delete;

  void poster(std::function<void()> travail);
  std::size_t fils() const;
  // Work still queued is dropped; the threads finish what they hold and are joined.
  void arreter();

 private:
  void boucle();
  void joindre_finis(std::unique_lock<std::mutex>& verrou);

  const std::size_t maximum_;
  const std::chrono::milliseconds inactivite_;
  mutable std::mutex mutex_;
  std::condition_variable reveil_;
  std::deque<std::function<void()>> file_;
  std::vector<std::thread> fils_;
  std::vector<std::thread::id> finis_;
  std::size_t libres_ = 0;
  bool arret_ = false;
};

// The asynchronous runtime: a small pool of workers for coroutines, and a separate, larger pool for
// calls that block (network, disk, device reads), so that long-polls never starve the workers.
class Runtime {
 public:
  explicit Runtime(std::size_t ouvriers = 4, std::size_t bloquants = 48);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executeur() { return ouvriers_.get_executor(); }

  // Starts a task nobody waits for; an exception escaping it is logged to stderr, never rethrown.
  void lancer(Tache<void> tache);

  // Runs `f` on the blocking pool; the caller resumes on its own executor with the result (or
  // the exception `f` threw).
  // g++ 12 destroys a temporary argument of a co_await expression twice: pass a named lambda
  // (std::move it in), or one that captures only references, pointers or trivial values.
  template <class F>
  auto bloquant(F f) -> Tache<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      auto lancement = [this](auto reprise, F g) {
        bloquants_.poster([reprise = std::make_shared<decltype(reprise)>(std::move(reprise)),
                           g = std::make_shared<F>(std::move(g))] {
          std::exception_ptr e;
          try {
            (*g)();
          } catch (...) {
            e = std::current_exception();
          }
          auto ex = boost::asio::get_associated_executor(*reprise);
          boost::asio::post(ex, [reprise, e]() mutable { std::move (*reprise)(e); });
        });
      };
      auto attente = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
          std::move(lancement), boost::asio::use_awaitable, std::move(f));
      co_await std::move(attente);
    } else {
      auto lancement = [this](auto reprise, F g) {
        bloquants_.poster([reprise = std::make_shared<decltype(reprise)>(std::move(reprise)),
                           g = std::make_shared<F>(std::move(g))] {
          std::exception_ptr e;
          auto r = std::make_shared<std::optional<R>>();
          try {
            r->emplace((*g)());
          } catch (...) {
            e = std::current_exception();
          }
          auto ex = boost::asio::get_associated_executor(*reprise);
          boost::asio::post(ex, [reprise, e, r]() mutable { std::move (*reprise)(e, std::move(*r)); });
        });
      };
      auto attente =
          boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
              std::move(lancement), boost::asio::use_awaitable, std::move(f));
      auto resultat = co_await std::move(attente);
      co_return std::move(*resultat);
    }
  }

  // Stops accepting work and joins every thread (tests; the program itself ends with the process).
  void arreter();

 private:
  boost::asio::thread_pool ouvriers_;
  PoolElastique bloquants_;
};

// Work that must run on the main (GUI) thread. The shell provides the real one.
class FilPrincipal {
 public:
  virtual ~FilPrincipal() = default;
  virtual void poster(std::function<void()> travail) = 0;
};

}  // namespace plateforme
