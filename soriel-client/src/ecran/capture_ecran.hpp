#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plateforme/capture/desktop.hpp"
#include "plateforme/livekit/media.hpp"
#include "pont/json.hpp"

namespace soriel::ecran {

// Makes a desktop capturer of one kind (pointer drawn in); none when this machine has none.
using FabriqueCapteur =
    std::function<std::unique_ptr<plateforme::capture::DesktopCapturer>(plateforme::capture::SourceKind)>;
std::unique_ptr<plateforme::capture::DesktopCapturer> capteur_x11(plateforme::capture::SourceKind sorte);

// One screen or window that can be shared.
struct SourceEcran {
  std::uint64_t id;
  std::string titre;  // a screen without a title gets "Écran n", n its place among the screens
  bool fenetre;
};

// Screens first, then windows; a kind without a capturer contributes nothing.
std::vector<SourceEcran> sources_ecran(const FabriqueCapteur& fabrique = capteur_x11);
pont::JsonOrdonne serialiser_sources_ecran(const std::vector<SourceEcran>& sources);

// One capture as an I420 frame of even size (its last odd row and column left out); none for a
// picture 1 pixel wide or high.
std::optional<plateforme::livekit::VideoFrame> image_ecran(const plateforme::capture::DesktopFrame& image);

inline constexpr std::chrono::nanoseconds PERIODE_CAPTURE{66'000'000};
inline constexpr std::chrono::seconds ATTENTE_DEMARRAGE{5};

inline constexpr const char* ECRAN_INDISPONIBLE = "capture d'écran indisponible sur ce poste";
inline constexpr const char* ECRAN_MUET = "la capture d'écran ne répond pas";
inline constexpr const char* FENETRE_DISPARUE = "cette fenêtre n'existe plus";
inline constexpr const char* ECRAN_DISPARU = "cet écran n'existe plus";
inline constexpr const char* AUCUNE_FENETRE = "aucune fenêtre à partager";

// Starts the thread "capture-ecran" that captures the chosen screen or window (none: the first of
// its kind) into `source` about 15 times a second until the answered stop flag is set. Waits up
// to 5 s for the thread's start: the stop flag on success, otherwise the error text. A source that
// is not listed (any more) is refused, never replaced by another.
std::variant<std::shared_ptr<std::atomic<bool>>, std::string> lancer_capture_ecran(
    std::optional<std::uint64_t> id, bool fenetre, std::shared_ptr<plateforme::livekit::VideoSource> source,
    FabriqueCapteur fabrique = capteur_x11, std::chrono::milliseconds attente = ATTENTE_DEMARRAGE);

}  // namespace soriel::ecran
