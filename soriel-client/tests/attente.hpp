#pragma once
// Waits in tests: for a state, polled, with a bound.

#include <chrono>
#include <thread>

namespace faux {

template <class F>
bool attendre_que(F condition, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace faux
