#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plateforme/coquille/shell.hpp"
#include "plateforme/coquille/tray.hpp"

namespace soriel::bureau {

// The desktop state. `barre` guards the tray icon (the badge redraws it); `apercu_en_cours`
// guards the running camera preview, which the media module keeps beside it.
struct EtatBureau {
  std::mutex barre;
  std::unique_ptr<plateforme::coquille::Tray> icone_barre;  // under `barre`; none without a tray
  std::mutex apercu_en_cours;
  std::atomic<bool> reduire{false};  // close hides the window to the tray

  // Set once at start-up, before the event loop; read-only afterwards.
  plateforme::coquille::Shell* coquille = nullptr;  // the main window's shell (main thread only)
  std::optional<std::string> lien_initial;          // the deep link the program was started with
  std::optional<plateforme::coquille::Picture> icone_defaut;  // the window icon (the tray's when nothing is unread)
};

}  // namespace soriel::bureau
