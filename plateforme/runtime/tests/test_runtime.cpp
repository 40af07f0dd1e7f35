#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
  liberer.set_value();
}

TEST(Runtime, UneExceptionDansUneTacheNeTuePasLeRuntime) {
  plateforme::Runtime runtime(1, 1);
  runtime.lancer([]() -> plateforme::Tache<void> {
    throw std::runtime_error("panne");
    co_return;
  }());
  std::promise<void> ensuite;
  runtime.lancer([](std::promise<void>& p) -> plateforme::Tache<void> {
    p.set_value();
    co_return;
  }(ensuite));
  EXPECT_EQ(ensuite.get_future().wait_for(2s), std::future_status::ready);
}
