#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "plateforme/livekit/media.hpp"
#include "plateforme/runtime.hpp"
#include "pont/canal.hpp"

namespace soriel::media {

using plateforme::livekit::AudioSource;
using plateforme::livekit::VideoFrame;
using plateforme::livekit::VideoSource;

using Arret = std::shared_ptr<const std::atomic<bool>>;

inline constexpr int LARGEUR_MIRE = 1280;
inline constexpr int HAUTEUR_MIRE = 720;
inline constexpr std::size_t ECHANTILLONS_BIP = 480;
inline constexpr float DEUX_PI = 6.2831855f;

// One byte from the display name that tints the synthetic media, so that automated participants
// differ: 7, then h × 31 + byte for each UTF-8 byte, modulo 256.
std::uint8_t empreinte_nom(std::string_view nom);
inline float frequence_bip(std::uint8_t empreinte) { return 330.0f + 2.0f * empreinte; }

// Frame n of the tone (300 ms of sine in every second); `phase` runs on through silent frames.
std::array<std::int16_t, ECHANTILLONS_BIP> trame_bip(std::uint64_t n, float frequence, float& phase);

// Frame n of the test pattern: a moving bar over a gradient, a checkerboard along the bottom, and
// chroma tinted by the name's byte.
VideoFrame image_mire(std::uint64_t n, std::uint8_t empreinte);

// The test tone: one frame every 10 ms until `arret`, or until the source is closed.
plateforme::Tache<void> bip_de_test(Arret arret, float frequence, std::shared_ptr<AudioSource> source);

// The test pattern: one frame every 33 ms through the background effect into the source, every
// second frame to the page as "moi", until `arret`. The frame work runs on the blocking pool so
// that the effect (and its first model load) never holds a runtime worker.
plateforme::Tache<void> video_de_test(plateforme::Runtime& runtime, std::shared_ptr<VideoSource> source,
                                      pont::CanalImages canal, Arret arret, std::uint8_t empreinte);

}  // namespace soriel::media
