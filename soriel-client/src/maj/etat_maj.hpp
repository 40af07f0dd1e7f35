#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace soriel::maj {

// A downloaded update whose signature has been checked, waiting to be installed.
struct MajPrete {
  std::string version;
  std::string paquet;  // the .tar.gz bytes
};

// The update state, one per process. Its text ("" before the first check) and the update
// waiting to be installed each have their own lock, never held together.
struct EtatMaj {
  std::mutex verrou_etat;
  std::string etat;

  std::mutex verrou_prete;
  std::optional<MajPrete> maj_prete;

  // Set by the shell at start-up: lets the single-instance guard go just before the process
  // becomes the newly installed version, so that version does not hand itself over to this one.
  // Runs on the main thread.
  std::function<void()> liberer_instance_unique;
};

}  // namespace soriel::maj
