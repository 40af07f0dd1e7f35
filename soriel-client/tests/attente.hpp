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

// Whether a count (frames a source delivers) stops moving: `calme` without a change before the
// bound. A frame already in the works when a source stops may still land, late on a loaded
// machine; a source still running never leaves `calme` without one.
template <class F>
bool attendre_le_calme(F compte, std::chrono::milliseconds calme = std::chrono::milliseconds(300),
                       std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  auto vu = compte();
  auto depuis = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto maintenant = std::chrono::steady_clock::now();
    if (const auto n = compte(); n != vu) {
      vu = n;
      depuis = maintenant;
    } else if (maintenant - depuis >= calme) {
      return true;
    }
  }
  return false;
}

}  // namespace faux
