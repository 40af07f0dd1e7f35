/*
 * Checks that plain tasks go on while blocking calls wait elsewhere, that an exception in a task
 * or a blocking call leaves the runtime able to work, and that the elastic thread pool grows,
 * stops at its maximum and empties again. The runtime tests launch coroutines that report through
 * a promise. The test thread waits on its future for a bounded time, so a stall shows as a
 * failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "plateforme/runtime.hpp"

using namespace std::chrono_literals;

TEST(Runtime, LesAppelsBloquantsNAffamentPasLesOuvriers) {
  plateforme::Runtime runtime(1, 8);
  std::promise<void> liberer;
  auto libere = liberer.get_future().share();
  // Four blocking calls hold their threads; a plain task must still run on the single worker.
  // Coroutine lambdas take what they use as parameters: captures would die with the temporary.
  for (int i = 0; i < 4; ++i)
    runtime.lancer([](plateforme::Runtime& rt, std::shared_future<void> l) -> plateforme::Tache<void> {
      co_await rt.bloquant([&l] { l.wait_for(5s); });
    }(runtime, libere));
  std::promise<int> resultat;
  runtime.lancer([](plateforme::Runtime& rt, std::promise<int>& r) -> plateforme::Tache<void> {
    int v = co_await rt.bloquant([] { return 42; });
    r.set_value(v);
  }(runtime, resultat));
  auto f = resultat.get_future();
  // The holders may wait up to 5 s, so this 2 s limit is the real check: if they occupied the
  // worker, it would run out first.
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
  liberer.set_value();
}

TEST(Runtime, UneExceptionDansUneTacheNeTuePasLeRuntime) {
  plateforme::Runtime runtime(1, 1);
  runtime.lancer([]() -> plateforme::Tache<void> {
    throw std::runtime_error("panne");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // test body, before the runtime had a task.
    co_return;
  }());
  std::promise<void> ensuite;
  runtime.lancer([](std::promise<void>& p) -> plateforme::Tache<void> {
    p.set_value();
    co_return;
  }(ensuite));
  EXPECT_EQ(ensuite.get_future().wait_for(2s), std::future_status::ready);
}

TEST(Runtime, LExceptionDUnAppelBloquantRevientALAppelant) {
  plateforme::Runtime runtime(1, 2);
  std::promise<std::string> vu;
  runtime.lancer([](plateforme::Runtime& rt, std::promise<std::string>& p) -> plateforme::Tache<void> {
    try {
      co_await rt.bloquant([]() -> int { throw std::runtime_error("disque absent"); });
      p.set_value("aucune exception");
    } catch (const std::runtime_error& e) {
      p.set_value(e.what());
    }
  }(runtime, vu));
  auto f = vu.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get(), "disque absent");
}

// Threads start as blocking work comes, never beyond the maximum, and end once idle.
TEST(PoolElastique, GrandiAvecLeTravailPuisSeVide) {
  plateforme::PoolElastique pool(3, 50ms);
  EXPECT_EQ(pool.fils(), 0u);
  std::promise<void> liberer;
  auto libere = liberer.get_future().share();
  std::atomic<int> en_cours{0}, faits{0};
  // Five jobs against a maximum of three: three run and block, two stay queued until the release.
  // Each job has its own copy of the shared future to wait on.
  for (int i = 0; i < 5; ++i)
    pool.poster([&, libere] {
      ++en_cours;
      libere.wait_for(5s);
      --en_cours;
      ++faits;
    });
  const auto attendre = [](auto etat) {
    for (auto fin = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < fin;
         std::this_thread::sleep_for(5ms))
      if (etat()) return true;
    // One last look after the deadline, for a condition that came true during the final sleep.
    return etat();
  };
  ASSERT_TRUE(attendre([&] { return en_cours == 3; }));
  EXPECT_EQ(pool.fils(), 3u);
  liberer.set_value();
  ASSERT_TRUE(attendre([&] { return faits == 5; }));
  EXPECT_TRUE(attendre([&] { return pool.fils() == 0; })) << pool.fils() << " fils encore là";
  // Work after the pool emptied starts a thread again.
  std::promise<int> ensuite;
  pool.poster([&] { ensuite.set_value(7); });
  auto f = ensuite.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}
