/*
 * Asks the X server's screen saver extension how many milliseconds have passed since the last user
 * input, and answers nullopt when that cannot be learned.
 */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

std::optional<std::uint64_t> inactivite_ms() {
  // One connection for the process, opened at the first question and kept.
  static std::mutex verrou;
  static Display* affichage = nullptr;
  static bool extension = false;
  std::lock_guard garde(verrou);
  // A failed open leaves the pointer null, so the next call tries again; the extension is queried
  // once, after the open that succeeds.
  if (!affichage) {
    affichage = XOpenDisplay(nullptr);
    if (!affichage) return std::nullopt;
    int evenement = 0, erreur = 0;
    extension = XScreenSaverQueryExtension(affichage, &evenement, &erreur);
  }
  if (!extension) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<std::uint64_t> ms;
  if (XScreenSaverQueryInfo(affichage, DefaultRootWindow(affichage), info)) ms = info->idle;
  XFree(info);
  return ms;
}

}  // namespace plateforme::bureau
