#pragma once
#include <optional>
#include <vector>

#include "plateforme/livekit/media.hpp"
#include "plateforme/capture/v4l2.hpp"

namespace soriel::camera {

// A decoded JPEG may take at most this much memory; a larger header drops the frame unread.
inline constexpr std::size_t MEMOIRE_MAX_JPEG = std::size_t(512) << 20;

// Turns camera frames into I420 at an even size (a frame's odd last row and column are left out),
// honouring each frame's row stride. Keeps its JPEG decoder and buffers between frames: one per
// capture thread.
class ConvertisseurCamera {
 public:
  ConvertisseurCamera();
  ~ConvertisseurCamera();
  ConvertisseurCamera(const ConvertisseurCamera&) = delete;
  ConvertisseurCamera& operator=(const ConvertisseurCamera&) = delete;

  // None for a frame too small, too short for its format, or a JPEG that does not decode. An
  // MJPEG frame takes the size of its JPEG, whatever the camera announced.
  std::optional<plateforme::livekit::VideoFrame> convertir(const plateforme::capture::Frame& image);

 private:
  std::optional<plateforme::livekit::VideoFrame> depuis_jpeg(const plateforme::capture::Frame& image, int w, int h);
  void* jpeg_ = nullptr;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace soriel::camera
