#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <type_traits>

namespace plateforme {

template <class T>
using Tache = boost::asio::awaitable<T>;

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

  // Runs `f` on the blocking pool; the caller resumes on its own executor with the result.
  // g++ 12 destroys a temporary argument of a co_await expression twice: pass a named lambda
  // (std::move it in), or one that captures only references, pointers or trivial values.
  // (A plain post would not do: an awaitable always resumes on the executor it was started on.)
  template <class F>
  auto bloquant(F f) -> Tache<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    co_return co_await boost::asio::co_spawn(
        bloquants_.get_executor(), [](F g) -> Tache<R> { co_return g(); }(std::move(f)),
        boost::asio::use_awaitable);
  }

  // Stops accepting work and joins every thread (tests; the program itself ends with the process).
  void arreter();

 private:
  boost::asio::thread_pool ouvriers_;
  boost::asio::thread_pool bloquants_;
};

// Work that must run on the main (GUI) thread. The shell provides the real one.
class FilPrincipal {
 public:
  virtual ~FilPrincipal() = default;
  virtual void poster(std::function<void()> travail) = 0;
};

}  // namespace plateforme
