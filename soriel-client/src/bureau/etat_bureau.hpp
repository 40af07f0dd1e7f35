#pragma once
#include <atomic>
#include <mutex>

namespace soriel::bureau {

// The desktop state. `barre` guards the tray icon (the badge redraws it); `apercu_en_cours`
// guards the running camera preview, which the media module keeps beside it.
struct EtatBureau {
  std::mutex barre;
  std::mutex apercu_en_cours;
  std::atomic<bool> reduire{false};  // close hides the window to the tray
};

}  // namespace soriel::bureau
