#pragma once
#include <mutex>
#include <string>

namespace soriel::maj {

// The update state: its text ("" before the first check) under its own lock. The updates module
// adds the downloaded update waiting to be installed.
struct EtatMaj {
  std::mutex verrou_etat;
  std::string etat;
};

}  // namespace soriel::maj
