#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plateforme/livekit/media.hpp"

namespace soriel::media {

using plateforme::livekit::VideoFrame;

// Frames wider than this reach the page downscaled to this width.
inline constexpr int LARGEUR_MAX_PAQUET = 640;

// The size a frame of w × h has in its packet: kept when at most 640 wide, otherwise 640 wide with
// an even height of at least 2.
std::pair<int, int> taille_paquet(int largeur, int hauteur);

// One frame for the page: kind 1, the identity (its first 255 bytes), width and height as 16-bit
// little-endian values, then R, G, B, A per pixel (BT.601 limited range, alpha 255). None for a
// frame without pixels, and none when a size would not fit its 16-bit field.
std::optional<std::vector<std::uint8_t>> paquet_image(std::string_view identite, const VideoFrame& image);

// The source identity a packet carries; empty when the packet is too short to hold it.
std::string_view identite_paquet(std::span<const std::uint8_t> paquet);

}  // namespace soriel::media
