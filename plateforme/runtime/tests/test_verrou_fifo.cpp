/*
 * Checks that a coroutine lock serves its waiters in arrival order, admits one holder at a time,
 * and honours places taken before the waiting starts. Tasks on a four-worker runtime take the
 * lock, do a little work and bump an atomic counter, which the test thread polls before it checks
 * the results. Guards and places live in the coroutine frames, and their destruction is what lets
 * the next waiter through.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "plateforme/runtime.hpp"
#include "plateforme/verrou_fifo.hpp"

using namespace std::chrono_literals;

namespace {

// Gives up after 5 s, so a lock that stops advancing fails an assertion instead of hanging the
// test.
template <class F>
bool attendre_que(F condition) {
  const auto fin = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(VerrouFifo, LesAttentesSontServiesDansLOrdre) {
  plateforme::Runtime runtime(4, 1);
  plateforme::VerrouFifo verrou;
  std::promise<void> liberer;
  auto libere = liberer.get_future().share();
  std::atomic<bool> tenu{false};
  runtime.lancer([](plateforme::Runtime& rt, plateforme::VerrouFifo& v, std::atomic<bool>& t,
                    std::shared_future<void> l) -> plateforme::Tache<void> {
    auto garde = co_await v.verrouiller();
    t = true;
    // Waiting through bloquant keeps the lock held across a suspension while the workers stay free
    // for the tasks that queue behind.
    co_await rt.bloquant([&l] { l.wait_for(5s); });
  }(runtime, verrou, tenu, libere));
  ASSERT_TRUE(attendre_que([&] { return tenu.load(); }));

  std::mutex m;
  std::vector<int> ordre;
  std::atomic<int> finis{0};
  for (int i = 0; i < 6; ++i) {
    runtime.lancer([](plateforme::VerrouFifo& v, std::mutex& m, std::vector<int>& o, std::atomic<int>& f,
                      int rang) -> plateforme::Tache<void> {
      auto garde = co_await v.verrouiller();
      // A wait inside the lock: nobody behind may slip in meanwhile.
      boost::asio::steady_timer minuterie(co_await boost::asio::this_coro::executor, 2ms);
      co_await minuterie.async_wait(boost::asio::use_awaitable);
      {
        std::lock_guard g(m);
        o.push_back(rang);
      }
      // Counted after the push: once the test reads 6, every rank is in the vector and it can be
      // read without the mutex.
      ++f;
    }(verrou, m, ordre, finis, i));
    // Tasks launched together could reach the lock in any order, so each must be seen waiting
    // before the next is launched. The holder is not counted: after i = 0 the count is 1.
    ASSERT_TRUE(attendre_que([&] { return verrou.en_attente() == static_cast<std::size_t>(i + 1); }));
  }
  liberer.set_value();
  ASSERT_TRUE(attendre_que([&] { return finis == 6; }));
  EXPECT_EQ(ordre, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(verrou.en_attente(), 0u);
  runtime.arreter();
}

TEST(VerrouFifo, UnSeulTenantMalgreLesAttentes) {
  plateforme::Runtime runtime(4, 1);
  plateforme::VerrouFifo verrou;
  std::atomic<int> dedans{0};
  std::atomic<int> chevauchements{0};
  std::atomic<int> finis{0};
  for (int i = 0; i < 40; ++i)
    runtime.lancer([](plateforme::VerrouFifo& v, std::atomic<int>& d, std::atomic<int>& c,
                      std::atomic<int>& f) -> plateforme::Tache<void> {
      {
        auto garde = co_await v.verrouiller();
        // The increment returns the new count: a lone holder gets 1, a second one inside would get
        // 2 and be noted as an overlap.
        if (++d != 1) ++c;
        boost::asio::steady_timer minuterie(co_await boost::asio::this_coro::executor, 200us);
        co_await minuterie.async_wait(boost::asio::use_awaitable);
        --d;
      }
      // Outside the inner block, so the guard is already gone: a count of 40 means 40 releases.
      ++f;
    }(verrou, dedans, chevauchements, finis));
  ASSERT_TRUE(attendre_que([&] { return finis == 40; }));
  EXPECT_EQ(chevauchements.load(), 0);
  // Free again: a later task gets it at once.
  std::promise<void> eu;
  runtime.lancer([](plateforme::VerrouFifo& v, std::promise<void>& p) -> plateforme::Tache<void> {
    auto garde = co_await v.verrouiller();
    p.set_value();
  }(verrou, eu));
  EXPECT_EQ(eu.get_future().wait_for(2s), std::future_status::ready);
  runtime.arreter();
}

TEST(VerrouFifo, LesRangsPrisALArriveeFontLOrdre) {
  plateforme::Runtime runtime(4, 1);
  plateforme::VerrouFifo verrou;
  // Places taken in order as calls arrive; their tasks start in the reverse order.
  std::vector<plateforme::VerrouFifo::Rang> rangs;
  for (int i = 0; i < 5; ++i) rangs.push_back(verrou.prendre_rang());
  {
    // A place given up passes its turn on.
    auto abandonne = std::move(rangs[2]);
  }
  std::mutex m;
  std::vector<int> ordre;
  std::atomic<int> finis{0};
  // Tasks start as 4, 3, 1, 0; place 2 was moved out and destroyed above, so it has no task.
  // Number 4 starts first yet must wait for 0, 1 and 3.
  for (int i = 4; i >= 0; --i) {
    if (i == 2) continue;
    runtime.lancer([](plateforme::VerrouFifo::Rang rang, std::mutex& m, std::vector<int>& o, std::atomic<int>& f,
                      int n) -> plateforme::Tache<void> {
      auto garde = co_await rang.attendre();
      {
        std::lock_guard g(m);
        o.push_back(n);
      }
      ++f;
    }(std::move(rangs[static_cast<std::size_t>(i)]), m, ordre, finis, i));
  }
  ASSERT_TRUE(attendre_que([&] { return finis == 4; }));
  EXPECT_EQ(ordre, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(verrou.en_attente(), 0u);
  runtime.arreter();
}
